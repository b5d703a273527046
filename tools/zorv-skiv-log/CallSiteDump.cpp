// Writes the call-site section of the library's objects, which it links, as the C++ table that
// zorv-skiv-log is built with:  zorv_skiv_call_site_dump OUT.cpp
// OUT.cpp is left alone when it holds that table already, so that a change of the library that moves
// no call site rebuilds nothing of the tool.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "LibraryCallSites.h"
#include "log/CallSiteEntry.h"

namespace {

// What --library reads from a 64-bit library file is what this build lays out.
static_assert(sizeof(void*) != 8 ||
                  (sizeof(zorv::skiv::CallSiteEntry) == zorv::skiv::logtool::kEntryBytes &&
                   offsetof(zorv::skiv::CallSiteEntry, line) == zorv::skiv::logtool::kEntryLineOffset &&
                   offsetof(zorv::skiv::CallSiteEntry, layout) == zorv::skiv::logtool::kEntryLayoutOffset),
              "the call-site entry moved: update LibraryCallSites.h and the layout number");
// This check holds for every pointer width, while the one above compares sizes and offsets only
// where pointers take 8 bytes.
static_assert(zorv::skiv::kCallSiteLayout == zorv::skiv::logtool::kEntryLayout, "another entry layout");

// text as a C++ literal; octal escapes need no care for the characters after them.
std::string literal(const char* text) {
  std::string out = "\"";
  for (const char* at = text; *at != '\0'; ++at) {
    // Without the cast, a byte above 0x7F could reach %03o as a negative int and print far more
    // than three digits. With it the largest escape is \377, which fits the buffer.
    const unsigned char c = static_cast<unsigned char>(*at);
    // Question marks are escaped too, since two in a row can begin a trigraph. A line feed comes
    // out as \012.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Whether the file at path holds exactly text.
bool holds(const char* path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && found == text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorv_skiv_call_site_dump OUT.cpp\n");
    return 2;
  }
  std::string rows;
  std::size_t count = 0;
  const zorv::skiv::CallSiteEntries entries = zorv::skiv::callSiteEntries();
  for (const zorv::skiv::CallSiteEntry* entry = entries.begin; entry < entries.end; ++entry) {
    if (entry->layout == 0) {
      continue;  // a marker
    }
    if (entry->layout != zorv::skiv::kCallSiteLayout || entry->file == nullptr ||
        entry->operation == nullptr || entry->tag == nullptr || entry->message == nullptr) {
      std::fprintf(stderr, "zorv_skiv_call_site_dump: entry %zu of the call-site section is malformed\n",
                   count);
      return 1;
    }
    rows += "    {" + literal(entry->file) + ", " + std::to_string(entry->line) + ", " +
            literal(entry->operation) + ", " + literal(entry->tag) + ", " + literal(entry->message) + "},\n";
    ++count;
  }
  if (count == 0) {
    std::fprintf(stderr, "zorv_skiv_call_site_dump: the call-site section holds no entry\n");
    return 1;
  }
  const std::string source =
      "// Made by zorv_skiv_call_site_dump from the call-site section of the library's objects; do not "
      "edit.\n#include \"CallSites.h\"\n\nnamespace zorv {\nnamespace skiv {\nnamespace logtool {\n\n"
      "const CallSiteText kBuiltCallSiteTexts[] = {\n" +
      rows +
      "};\nconst std::size_t kBuiltCallSiteTextCount = sizeof kBuiltCallSiteTexts / sizeof "
      "kBuiltCallSiteTexts[0];"
      "\n\n}  // namespace logtool\n}  // namespace skiv\n}  // namespace zorv\n";
  if (holds(argv[1], source)) {
    return 0;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "zorv_skiv_call_site_dump: writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
