/*
 * Builds an ELF image in memory in two passes. First it computes every offset in file order:
 * headers, section names, shared texts, entries, section headers, padding. Then it fills a zeroed
 * string of the final size in place, so the offsets hold and whatever is not written stays zero.
 */
#include "CraftedLibrary.h"

#include "LibraryCallSites.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {
namespace {

// Writes the low width bytes of value, lowest first: 62 in two bytes becomes 3e 00. Higher bits
// are dropped, and the indexing is unchecked, so at + width must lie within bytes.
void put(std::string& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

constexpr std::size_t kHeader = 64;
constexpr std::size_t kProgramHeader = 56;
constexpr std::size_t kSectionHeader = 64;

}  // namespace

std::string craftLibrary(const CraftedLibrary& shape) {
  // The explicit 11 keeps the leading NUL, where a plain literal would end at once. It also makes
  // the next name start at 11.
  const std::string names = std::string("\0.shstrtab\0", 11) + kCallSiteSection + '\0' + ".rela.dyn" + '\0';
  constexpr std::size_t kShstrtabName = 1;
  constexpr std::size_t kSitesName = 11;
  const std::size_t relaName = kSitesName + std::string(kCallSiteSection).size() + 1;
  constexpr std::size_t kTexts = kEntryLineOffset / 8;  // the entry's pointers come before its line

  const std::size_t namesAt = kHeader + kProgramHeader;
  const std::size_t textsAt = namesAt + names.size();
  // Rounds up to a multiple of 8 for the entries' pointers: 121 becomes 128.
  const std::size_t entriesAt = (textsAt + kTexts * (shape.textBytes + 1) + 7) / 8 * 8;
  const std::size_t sectionsAt = entriesAt + shape.entries * kEntryBytes;
  // The null section 0, the names and the call sites make 3. The header holds the count in 16
  // bits, so 65,000 relocation sections still fit.
  const std::size_t sectionCount = 3 + shape.relocationSections;
  const std::size_t size = sectionsAt + sectionCount * kSectionHeader + shape.relocationPadding;
  std::string bytes(size, '\0');

  // Split because \x would take the E as another hex digit.
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  put(bytes, 4, 2, 1);  // 64-bit
  put(bytes, 5, 1, 1);  // little-endian
  put(bytes, 6, 1, 1);
  put(bytes, 16, 3, 2);   // ET_DYN
  put(bytes, 18, 62, 2);  // x86-64
  put(bytes, 20, 1, 4);
  put(bytes, 32, kHeader, 8);
  put(bytes, 40, sectionsAt, 8);
  put(bytes, 52, kHeader, 2);
  put(bytes, 54, kProgramHeader, 2);
  put(bytes, 56, 1, 2);
  put(bytes, 58, kSectionHeader, 2);
  put(bytes, 60, sectionCount, 2);
  put(bytes, 62, 1, 2);  // the names are section 1

  put(bytes, kHeader, 1, 4);          // PT_LOAD
  put(bytes, kHeader + 32, size, 8);  // file size
  put(bytes, kHeader + 40, size, 8);  // memory size

  bytes.replace(namesAt, names.size(), names);
  for (std::size_t t = 0; t < kTexts; ++t) {
    // Same length out as in, so nothing shifts and the zero byte after each text remains its NUL.
    bytes.replace(textsAt + t * (shape.textBytes + 1), shape.textBytes,
                  std::string(shape.textBytes, static_cast<char>('a' + t)));
  }
  for (std::size_t e = 0; e < shape.entries; ++e) {
    const std::size_t at = entriesAt + e * kEntryBytes;
    for (std::size_t t = 0; t < kTexts; ++t) {
      put(bytes, at + t * 8, textsAt + t * (shape.textBytes + 1), 8);
    }
    // With one shared line, all entries are byte for byte the same.
    put(bytes, at + kEntryLineOffset, shape.distinctLines ? e + 1 : 1, 4);
    put(bytes, at + kEntryLayoutOffset, kEntryLayout, 4);
  }

  const auto section = [&](std::size_t index, std::size_t name, std::uint32_t type, std::uint64_t offset,
                           std::uint64_t length, std::uint64_t entrySize) {
    const std::size_t at = sectionsAt + index * kSectionHeader;
    put(bytes, at, name, 4);
    put(bytes, at + 4, type, 4);
    put(bytes, at + 16, offset, 8);  // the address, as the segment maps the file at 0
    put(bytes, at + 24, offset, 8);
    put(bytes, at + 32, length, 8);
    put(bytes, at + 56, entrySize, 8);
  };
  section(1, kShstrtabName, 3, namesAt, names.size(), 0);                // SHT_STRTAB
  section(2, kSitesName, 1, entriesAt, shape.entries * kEntryBytes, 0);  // SHT_PROGBITS
  for (std::size_t r = 0; r < shape.relocationSections; ++r) {
    // 24 bytes is one Elf64_Rela, so each section claims size / 24 records, whatever bytes lie
    // there.
    section(3 + r, relaName, 4, 0, size, 24);  // SHT_RELA over everything
  }
  return bytes;
}

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
