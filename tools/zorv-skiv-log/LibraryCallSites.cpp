#include "LibraryCallSites.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>
#include <unordered_map>

#include "PrintableText.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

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

// What the entries' texts may add up to, both as read from the file (each distinct text once) and as
// held by the call sites made of them: a library's are a few tens of kilobytes, and a file whose
// entries point at the same long texts again and again is no library's.
std::uint64_t textBudget(std::uint64_t fileBytes) {
  return (16ull << 20) + 4 * fileBytes;
}

// The relocation type that adds the load address to an addend, by machine; 0 where unknown.
std::uint32_t relativeType(std::uint16_t machine) {
  // These are the RELATIVE relocation types of each machine's ELF ABI. A library for a further
  // machine needs its number here before its relocated pointers can be followed.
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
    // Subtracts rather than adds, because offset + length could wrap around for values taken from
    // the file. Of 100 bytes, offset 90 holds a length of 10 but not of 11.
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  // The field of width bytes at offset; the caller has checked holds().
  std::uint64_t field(std::uint64_t offset, unsigned width) const {
    std::uint64_t value = 0;
    // Goes from the last byte to the first, as the highest comes last in little-endian order: the
    // bytes 34 12 give 0x1234, whatever the byte order of the host.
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

// The size is that in the file, not in memory: a segment's zero-filled tail has an address but no
// bytes to read.
struct Segment {
  std::uint64_t address, offset, fileSize;
};

class LibraryReader {
 public:
  LibraryReader(const Bytes& file, std::string& why) : bytes(file), error(why) {}

  // On failure sites may already hold the entries read before the bad one, so the caller passes a
  // vector it can throw away.
  bool read(std::vector<CallSite>& sites) {
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape.
    if (bytes.size() < 4 || std::memcmp(bytes.at(0),
                                        "\x7f"
                                        "ELF",
                                        4) != 0) {
      return fail("is not an ELF file");
    }
    // holds() comes first, so that the fixed header offsets used from here on lie within the file.
    // Byte 4 is the ELF class, 2 for 64-bit, and byte 5 the byte order, 1 for little-endian.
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
    // Once the section's range is checked and its size is a multiple of kEntryBytes, readEntry()
    // can read the fields of an entry without further bounds checks.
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
    // Sorted and apart, as a linker lays them out, so that one search finds the segment of an address.
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < segments.size(); ++i) {
      if (segments[i].address - segments[i - 1].address < segments[i - 1].fileSize) {
        return fail("is damaged: its loadable segments overlap");
      }
    }
    return true;
  }

  // The file offset of address, and how many of the segment's bytes follow it; false outside them.
  bool locate(std::uint64_t address, std::uint64_t& offset, std::uint64_t& room) const {
    const auto after = std::upper_bound(segments.begin(), segments.end(), address,
                                        [](std::uint64_t a, const Segment& s) { return a < s.address; });
    if (after == segments.begin()) {
      return false;
    }
    const Segment& segment = *(after - 1);
    if (address - segment.address >= segment.fileSize) {
      return false;
    }
    offset = segment.offset + (address - segment.address);
    room = segment.fileSize - (address - segment.address);
    return bytes.holds(offset, 0);
  }

  bool readSections() {
    const std::uint64_t table = bytes.field(40, 8);
    const std::uint64_t count = bytes.field(60, 2);
    const std::uint64_t names = bytes.field(62, 2);
    // ELF stores a count of 0 here when the real number is too large for the field; such a file is
    // refused as well.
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
    // Points into sections, so nothing may be added to that vector from here on.
    sectionNames = &sections[names];
    return true;
  }

  const Section* findSection(const std::string& name) const {
    for (const Section& section : sections) {
      if (section.name < sectionNames->size) {
        // Compared with its terminating NUL, never scanned further: a table of 65,535 names costs
        // 65,535 short comparisons.
        const char* begin = bytes.at(sectionNames->offset + section.name);
        const std::uint64_t room = sectionNames->size - section.name;
        if (room > name.size() && std::memcmp(begin, name.c_str(), name.size() + 1) == 0) {
          return &section;
        }
      }
    }
    return nullptr;
  }

  // Every relative relocation into entries: the address it adds the load address to, by the place.
  // Each relocation of the file is read once, however many sections cover it: the sections' ranges
  // are merged, within each of the 24 ways a range can be aligned to the relocations' size.
  void readRelocations(const Section& entries) {
    const std::uint32_t relative = relativeType(machine);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [offset, end) of whole relocations
    for (const Section& section : sections) {
      if (section.type == kRelocationsWithAddend &&
          (section.entrySize == 0 || section.entrySize == kRelocationBytes) &&
          bytes.holds(section.offset, section.size) && section.size >= kRelocationBytes) {
        ranges.emplace_back(section.offset,
                            section.offset + section.size / kRelocationBytes * kRelocationBytes);
      }
    }
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(a.first % kRelocationBytes, a.first) <
             std::make_tuple(b.first % kRelocationBytes, b.first);
    });
    std::uint64_t done = 0;  // within the current alignment, what has been read up to
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (i == 0 || ranges[i].first % kRelocationBytes != ranges[i - 1].first % kRelocationBytes) {
        done = 0;
      }
      // Offsets and ends of one alignment are apart by whole relocations: done is one of its own.
      for (std::uint64_t at = std::max(ranges[i].first, done); at + kRelocationBytes <= ranges[i].second;
           at += kRelocationBytes) {
        const std::uint64_t place = bytes.field(at, 8);
        if ((bytes.field(at + 8, 8) & 0xffffffffu) == relative && place >= entries.address &&
            place - entries.address < entries.size) {
          addends[place] = bytes.field(at + 16, 8);
        }
      }
      done = std::max(done, ranges[i].second);
    }
  }

  // A text of the file, read once however many entries point at it.
  struct Text {
    const char* begin = nullptr;  // terminated within the file; nullptr when it is not
    bool controls = false;        // holds control bytes other than the white space below
    bool white = false;           // holds a line feed, tab or carriage return
  };

  // The text at address: within a loaded segment's bytes of the file, terminated, and without control
  // bytes; but a message may hold the line feed, tab and carriage return that it ends in. Null when it
  // is not such a text, or the texts read so far exceed their budget.
  const char* text(std::uint64_t address, bool message) {
    std::uint64_t offset = 0;
    std::uint64_t room = 0;
    if (!locate(address, offset, room)) {
      return nullptr;
    }
    const auto known = texts.find(offset);
    const Text& found = known != texts.end() ? known->second : (texts[offset] = readText(offset, room));
    return found.begin == nullptr || found.controls || (found.white && !message) ? nullptr : found.begin;
  }

  Text readText(std::uint64_t offset, std::uint64_t room) {
    Text read;
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>({room, kMaxTextBytes, bytes.size() - offset}));
    const char* begin = bytes.at(offset);
    const char* end = static_cast<const char*>(std::memchr(begin, '\0', available));
    textBytesRead += (end != nullptr ? static_cast<std::uint64_t>(end - begin) : available) + 1;
    if (end == nullptr || textBytesRead > textBudget(bytes.size())) {
      return read;
    }
    read.begin = begin;
    for (const char* at = begin; at != end; ++at) {
      const unsigned char byte = static_cast<unsigned char>(*at);
      const bool white = byte == '\n' || byte == '\t' || byte == '\r';
      read.white |= white;
      read.controls |= (byte < 0x20 && !white) || byte == 0x7F;
    }
    return read;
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
    std::array<std::uint64_t, kPointers> addresses{};
    const char* found[kPointers] = {};
    for (std::uint64_t i = 0; i < kPointers; ++i) {
      const std::uint64_t place = entries.address + offset + i * 8;
      const auto addend = addends.find(place);
      // Without a relocation of its own, the place holds the address, as a packed relocation leaves it.
      addresses[i] = addend != addends.end() ? addend->second : bytes.field(at + i * 8, 8);
      found[i] = text(addresses[i], i == kMessage);
      if (found[i] == nullptr) {
        return fail(textBytesRead > textBudget(bytes.size())
                        ? std::string("has call-site entries whose texts add up to more than any library's")
                        : format("has call-site entry %llu pointing at no terminated text within the file",
                                 static_cast<unsigned long long>(number)));
      }
    }
    const std::int32_t line =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.field(at + kEntryLineOffset, 4)));
    if (line <= 0) {
      return fail(
          format("has call-site entry %llu with line %d", static_cast<unsigned long long>(number), line));
    }
    if (!seen.insert(std::make_pair(addresses, line)).second) {
      return true;  // the same entry again, as the arrangement would keep it once
    }
    CallSite site = callSiteOf(CallSiteText{found[0], line, found[1], found[2], found[kMessage]});
    textBytesHeld += site.file.size() + site.operation.size() + site.tag.size() + site.message.size();
    if (textBytesHeld > textBudget(bytes.size())) {
      return fail("has call-site entries whose texts add up to more than any library's");
    }
    sites.push_back(std::move(site));
    return true;
  }

  const Bytes& bytes;
  std::string& error;
  std::uint16_t machine = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
  const Section* sectionNames = nullptr;
  std::unordered_map<std::uint64_t, std::uint64_t> addends;
  std::unordered_map<std::uint64_t, Text> texts;                         // by file offset
  std::set<std::pair<std::array<std::uint64_t, 4>, std::int32_t>> seen;  // entries read: pointers, line
  std::uint64_t textBytesRead = 0;
  std::uint64_t textBytesHeld = 0;
};

}  // namespace

bool readCallSitesOf(std::string bytes, std::vector<CallSite>& sites, std::string& error) {
  const Bytes file(std::move(bytes));
  std::vector<CallSite> read;
  if (!LibraryReader(file, error).read(read)) {
    return false;
  }
  sites = std::move(read);
  return true;
}

bool readLibraryCallSites(const std::string& path, std::vector<CallSite>& sites, std::string& error) {
  // Looked at before a byte is read: a FIFO opens without waiting for a writer, and a device, a FIFO
  // or a directory is refused whatever it would give.
#if !defined(_WIN32)
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#else
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#endif
  if (fd < 0) {
    error = path + ": cannot be opened";
    return false;
  }
  struct stat status {};
  std::string data;
  std::string refusal;
  bool readable = fstat(fd, &status) == 0;
  if (readable && (status.st_mode & S_IFMT) != S_IFREG) {
    refusal = path + ": is not a regular file, so no library";
  } else if (readable && static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
    refusal = path + ": is larger than any library (over 512 MiB)";
  } else {
    // Up to the size it had, and one byte more to see it grow past the bound.
    data.resize(static_cast<std::size_t>(readable ? status.st_size : 0) + 1);
    std::size_t got = 0;
    while (readable && got < data.size()) {
      const auto chunk =
          ::read(fd, &data[got], static_cast<unsigned>(std::min<std::size_t>(data.size() - got, 1u << 20)));
      if (chunk < 0 && errno == EINTR) {
        continue;
      }
      readable = chunk >= 0;
      if (chunk <= 0) {
        break;
      }
      got += static_cast<std::size_t>(chunk);
    }
    data.resize(got);
    if (!readable) {
      refusal = path + ": cannot be read";
    } else if (got > static_cast<std::size_t>(status.st_size)) {
      refusal = path + ": changed while it was read";
      readable = false;
    }
  }
  ::close(fd);
  if (!refusal.empty()) {
    error = refusal;
    return false;
  }
  std::string why;
  if (!readCallSitesOf(std::move(data), sites, why)) {
    error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
