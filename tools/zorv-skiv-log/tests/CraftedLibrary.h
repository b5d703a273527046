// Small 64-bit ELF shared libraries made byte by byte, shaped as an attacker would shape them: a call-site
// section whose entries all point at the same few long texts, or many relocation sections that each
// cover the whole file. One loadable segment maps the file at address 0, so an address is its offset.
#ifndef ZORV_SKIV_TOOLS_LOG_TESTS_CRAFTEDLIBRARY_H
#define ZORV_SKIV_TOOLS_LOG_TESTS_CRAFTEDLIBRARY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {

struct CraftedLibrary {
  std::size_t entries = 1;
  std::size_t textBytes = 16;          // of each of the entries' texts, without its NUL
  bool distinctLines = true;           // entry i has line i + 1; otherwise every entry has line 1
  std::size_t relocationSections = 0;  // each of type SHT_RELA, covering the whole file
  std::size_t relocationPadding = 0;   // zero bytes at the end, for the sections to walk
};

// The file's bytes.
std::string craftLibrary(const CraftedLibrary& shape);

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TESTS_CRAFTEDLIBRARY_H
