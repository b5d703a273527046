/*
 * Reads the log back from disk for the tests, in stages: files are listed, joined into lines,
 * parsed into records and reduced to messages. Each stage calls the one before it, so every call
 * reads the directory anew and nothing is cached. Listing, removing and creating share one
 * directory pointer, so useLogDirectory must come before them. Malformed content fails the running
 * test but still yields a result.
 */
#include "support/LogFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FakeEngine.h"
#include "ZorvSkivLogDirectory.h"
#include "support/TextMatch.h"

namespace fs = std::filesystem;

namespace zorv {
namespace skiv {
namespace test {

bool parseRecord(const std::string& line, Record& out) {
  static const Pattern kRecord(
      R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\|([^|\n]*)\|([^\n]*):(-?\d+)\|(-?\d+)\] ([^\n]*)$)");
  Match m;
  // A line that does not match leaves out untouched.
  if (!kRecord.matchesWhole(line, &m)) {
    return false;
  }
  out.year = std::stoi(m[1]);
  out.month = std::stoi(m[2]);
  out.day = std::stoi(m[3]);
  out.hour = std::stoi(m[4]);
  out.minute = std::stoi(m[5]);
  out.second = std::stoi(m[6]);
  out.millisecond = std::stoi(m[7]);
  out.tag = m[8];
  out.file = m[9];
  out.line = std::stol(m[10]);
  out.thread = std::stol(m[11]);
  out.message = m[12];
  return true;
}

namespace {
// Constant-initialised, so that a static initialiser elsewhere may change it before main.
const char* gLogDirectory = kLogDirectory;

// A placeholder of the fake engine that the library calls fails the test. Here, in the file that every
// test of the library links, so that it is always set.
const bool gPlaceholdersFail = [] {
  placeholderCalled = [](int number) { ADD_FAILURE() << "placeholder " << number << " called"; };
  return true;
}();
}  // namespace

// Keeps the pointer, not a copy, so the text must stay alive as long as the log helpers are used.
void useLogDirectory(const char* directory) {
  gLogDirectory = directory;
}

std::string logDirectory() {
  return gLogDirectory;
}

std::vector<std::string> logFiles() {
  std::vector<std::string> files;
  std::error_code error;
  // With the error code, a directory that is missing gives an empty list instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(gLogDirectory, error)) {
    files.push_back(entry.path().string());
  }
  // Directory iteration has no set order; sorting by path fixes the order in which logLines joins
  // the files.
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as empty text, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  for (const std::string& file : logFiles()) {
    const std::string bytes = readFile(file);
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << file << " ends inside a record";
    const std::vector<std::string> fileLines = splitLines(bytes);
    lines.insert(lines.end(), fileLines.begin(), fileLines.end());
  }
  return lines;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, but one in the middle counts: "a\n\nb" gives "a", "" and
  // "b", and "a\n" gives only "a".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<Record> logRecords() {
  std::vector<Record> records;
  for (const std::string& line : logLines()) {
    Record record;
    EXPECT_TRUE(parseRecord(line, record)) << "not a record: " << line;
    // A line that fails to parse is still added, as an unfilled record, so that records and lines
    // keep matching by index.
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> logMessages() {
  std::vector<std::string> messages;
  for (const Record& record : logRecords()) {
    messages.push_back(record.message);
  }
  return messages;
}

void removeLogDirectory() {
  // Errors are dropped, so a removal that fails goes unreported here.
  std::error_code error;
  fs::remove_all(gLogDirectory, error);
}

void createLogDirectory() {
  // Throws on failure, unlike the removal above. A directory that already exists keeps its files
  // and only has its permissions reset.
  fs::create_directories(gLogDirectory);
  // The owner's alone, whatever the umask: the library refuses a directory that others may write to.
  fs::permissions(gLogDirectory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
