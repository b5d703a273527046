#include "LibraryCallSites.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::uint64_t kMaxFileBytes = 512ull << 20;  // a library is a few megabytes
constexpr std::size_t kMaxTextBytes = 4096;            // of one file name, operation, tag or message
constexpr std::uint16_t kSharedObject = 3;             // ET_DYN
constexpr std::uint32_t kProgramBits = 1;              // SHT_PROGBITS
constexpr std::uint32_t kRelocationsWithAddend = 4;    // SHT_RELA
constexpr std::uint32_t kLoadable = 1;                 // PT_LOAD
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kSectionHeaderBytes = 64;
constexpr std::size_t kProgramHeaderBytes = 56;
constexpr std::size_t kRelocationBytes = 24;

// The relocation type that adds the load address to an addend, by machine; 0 where unknown.
std::uint32_t relativeType(std::uint16_t machine) {
  switch (machine) {
    case 62:  // x86-64
      return 8;
    case 183:  // AArch64
      return 1027;
    case 243:  // RISC-V
      return 3;
    default:
      return 0;
  }
}

// The file's bytes, read as little-endian fields that must lie within it.
class Bytes {
 public:
  explicit Bytes(std::string data) : bytes(std::move(data)) {}
  std::uint64_t size() const { return bytes.size(); }
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  // The field of width bytes at offset; the caller has checked holds().
  std::uint64_t field(std::uint64_t offset, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) {
      value = value << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + i]);
    }
    return value;
  }
  const char* at(std::uint64_t offset) const { return bytes.data() + offset; }

 private:
  std::string bytes;
};

struct Section {
  std::uint32_t name, type;
  std::uint64_t address, offset, size, entrySize;
};

struct Segment {
  std::uint64_t address, offset, fileSize;
};

class LibraryReader {
 public:
  LibraryReader(const Bytes& file, std::string& why) : bytes(file), error(why) {}

  bool read(std::vector<CallSite>& sites) {
    if (bytes.size() < 4 || std::memcmp(bytes.at(0),
                                        "\x7f"
                                        "ELF",
                                        4) != 0) {
      return fail("is not an ELF file");
    }
    if (!bytes.holds(0, kHeaderBytes) || bytes.field(4, 1) != 2 || bytes.field(5, 1) != 1) {
      return fail("is not a 64-bit little-endian ELF file, or is truncated");
    }
    if (bytes.field(16, 2) != kSharedObject) {
      return fail("is not a shared library");
    }
    machine = static_cast<std::uint16_t>(bytes.field(18, 2));
    if (!readSegments() || !readSections()) {
      return false;
    }
    const Section* entries = findSection(kCallSiteSection);
    if (entries == nullptr) {
      return fail(
          format("has no section %s: it is no build of the plugin manager library", kCallSiteSection));
    }
    if (entries->type != kProgramBits || !bytes.holds(entries->offset, entries->size) || entries->size == 0 ||
        entries->size % kEntryBytes != 0) {
      return fail(format("has a section %s that holds no whole entries", kCallSiteSection));
    }
    readRelocations(*entries);
    for (std::uint64_t offset = 0; offset < entries->size; offset += kEntryBytes) {
      if (!readEntry(*entries, offset, sites)) {
        return false;
      }
    }
    arrangeCallSites(sites);
    return true;
  }

 private:
  bool fail(const std::string& why) {
    error = why;
    return false;
  }

  bool readSegments() {
    const std::uint64_t table = bytes.field(32, 8);
    const std::uint64_t count = bytes.field(56, 2);
    if (bytes.field(54, 2) != kProgramHeaderBytes || !bytes.holds(table, count * kProgramHeaderBytes)) {
      return fail("is truncated or damaged: its program headers lie outside it");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + i * kProgramHeaderBytes;
      if (bytes.field(at, 4) == kLoadable) {
        segments.push_back(Segment{bytes.field(at + 16, 8), bytes.field(at + 8, 8), bytes.field(at + 32, 8)});
      }
    }
    return true;
  }

  bool readSections() {
    const std::uint64_t table = bytes.field(40, 8);
    const std::uint64_t count = bytes.field(60, 2);
    const std::uint64_t names = bytes.field(62, 2);
    if (count == 0 || bytes.field(58, 2) != kSectionHeaderBytes ||
        !bytes.holds(table, count * kSectionHeaderBytes)) {
      return fail("is truncated or damaged: its section headers lie outside it");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + i * kSectionHeaderBytes;
      sections.push_back(Section{static_cast<std::uint32_t>(bytes.field(at, 4)),
                                 static_cast<std::uint32_t>(bytes.field(at + 4, 4)), bytes.field(at + 16, 8),
                                 bytes.field(at + 24, 8), bytes.field(at + 32, 8), bytes.field(at + 56, 8)});
    }
    if (names >= sections.size() || !bytes.holds(sections[names].offset, sections[names].size)) {
      return fail("is truncated or damaged: its section names lie outside it");
    }
    sectionNames = &sections[names];
    return true;
  }

  const Section* findSection(const std::string& name) const {
    for (const Section& section : sections) {
      if (section.name < sectionNames->size) {
        const char* begin = bytes.at(sectionNames->offset + section.name);
        const std::size_t room = static_cast<std::size_t>(sectionNames->size - section.name);
        const char* end = static_cast<const char*>(std::memchr(begin, '\0', room));
        if (end != nullptr && std::string(begin, end) == name) {
          return &section;
        }
      }
    }
    return nullptr;
  }

  // Every relative relocation into entries: the address it adds the load address to, by the place.
  void readRelocations(const Section& entries) {
    const std::uint32_t relative = relativeType(machine);
    for (const Section& section : sections) {
      if (section.type != kRelocationsWithAddend ||
          (section.entrySize != 0 && section.entrySize != kRelocationBytes) ||
          !bytes.holds(section.offset, section.size)) {
        continue;
      }
      for (std::uint64_t at = section.offset; at + kRelocationBytes <= section.offset + section.size;
           at += kRelocationBytes) {
        const std::uint64_t place = bytes.field(at, 8);
        if ((bytes.field(at + 8, 8) & 0xffffffffu) == relative && place >= entries.address &&
            place - entries.address < entries.size) {
          addends[place] = bytes.field(at + 16, 8);
        }
      }
    }
  }

  // The text at address: within a loaded segment's bytes of the file, terminated, and without control
  // bytes; but a message may hold the line feed, tab and carriage return that it ends in.
  bool text(std::uint64_t address, bool message, std::string& out) const {
    for (const Segment& segment : segments) {
      if (address < segment.address || address - segment.address >= segment.fileSize) {
        continue;
      }
      const std::uint64_t offset = segment.offset + (address - segment.address);
      const std::uint64_t room =
          std::min<std::uint64_t>(segment.fileSize - (address - segment.address), kMaxTextBytes);
      if (!bytes.holds(offset, 0)) {
        return false;
      }
      const std::uint64_t available = std::min<std::uint64_t>(room, bytes.size() - offset);
      const char* begin = bytes.at(offset);
      const char* end =
          static_cast<const char*>(std::memchr(begin, '\0', static_cast<std::size_t>(available)));
      if (end == nullptr) {
        return false;
      }
      out.assign(begin, end);
      return std::none_of(out.begin(), out.end(), [message](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool white = byte == '\n' || byte == '\t' || byte == '\r';
        return (byte < 0x20 && !(message && white)) || byte == 0x7F;
      });
    }
    return false;
  }

  bool readEntry(const Section& entries, std::uint64_t offset, std::vector<CallSite>& sites) {
    const std::uint64_t number = offset / kEntryBytes;
    const std::uint64_t at = entries.offset + offset;
    const std::uint64_t layout = bytes.field(at + kEntryLayoutOffset, 4);
    if (layout != kEntryLayout) {
      return fail(
          format("has call-site entries of layout %llu, which this zorv-skiv-log does not read (it reads %u)",
                 static_cast<unsigned long long>(layout), kEntryLayout));
    }
    // file, operation, tag, message: the pointers in the entry's order.
    constexpr std::uint64_t kPointers = 4;
    constexpr std::uint64_t kMessage = 3;
    std::string texts[kPointers];
    for (std::uint64_t i = 0; i < kPointers; ++i) {
      const std::uint64_t place = entries.address + offset + i * 8;
      const auto addend = addends.find(place);
      // Without a relocation of its own, the place holds the address, as a packed relocation leaves it.
      const std::uint64_t address = addend != addends.end() ? addend->second : bytes.field(at + i * 8, 8);
      if (!text(address, i == kMessage, texts[i])) {
        return fail(format("has call-site entry %llu pointing at no terminated text within the file",
                           static_cast<unsigned long long>(number)));
      }
    }
    const std::int32_t line =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.field(at + kEntryLineOffset, 4)));
    if (line <= 0) {
      return fail(
          format("has call-site entry %llu with line %d", static_cast<unsigned long long>(number), line));
    }
    sites.push_back(callSiteOf(
        CallSiteText{texts[0].c_str(), line, texts[1].c_str(), texts[2].c_str(), texts[3].c_str()}));
    return true;
  }

  const Bytes& bytes;
  std::string& error;
  std::uint16_t machine = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
  const Section* sectionNames = nullptr;
  std::unordered_map<std::uint64_t, std::uint64_t> addends;
};

}  // namespace

bool readLibraryCallSites(const std::string& path, std::vector<CallSite>& sites, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::string data;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxFileBytes) {
      error = path + ": is larger than any library (over 512 MiB)";
      return false;
    }
  }
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  const Bytes bytes(std::move(data));
  std::string why;
  std::vector<CallSite> read;
  if (!LibraryReader(bytes, why).read(read)) {
    error = path + ": " + why;
    return false;
  }
  sites = std::move(read);
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
