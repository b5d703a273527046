// Reads the call-site table of another build from its library file: the entries of the ELF section
// zorv_skiv_call_sites, their pointers resolved through the file's dynamic relocations. The file is
// input like any other: every offset, size and text is bounded before it is read.
#ifndef ZORV_SKIV_TOOLS_LOG_LIBRARYCALLSITES_H
#define ZORV_SKIV_TOOLS_LOG_LIBRARYCALLSITES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CallSites.h"

namespace zorv {
namespace skiv {
namespace logtool {

// The entry of the section on a 64-bit target, as the library lays it out (src/log/CallSiteEntry.h):
// file, operation, tag and message pointers, then line and layout, then four lengths that only the
// library's record path reads.
constexpr std::size_t kEntryBytes = 48;
constexpr std::size_t kEntryLineOffset = 32;
constexpr std::size_t kEntryLayoutOffset = 36;
constexpr std::uint32_t kEntryLayout = 2;
constexpr const char* kCallSiteSection = "zorv_skiv_call_sites";

// The call sites of the library file at path, arranged. False, with error set to one line that says
// why, for a file that is no such library. Anything but a regular file is refused before it is read.
// Bounds: the file is read once, whole (at most 512 MiB); what the reader holds besides is a small
// multiple of the file's size (the texts of all entries together at most 16 MiB and four times the
// file's size), and its time grows with the file's size, not with how often its parts are pointed at.
bool readLibraryCallSites(const std::string& path, std::vector<CallSite>& sites, std::string& error);

// The same for a file's bytes; error says why without a path.
bool readCallSitesOf(std::string bytes, std::vector<CallSite>& sites, std::string& error);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_LIBRARYCALLSITES_H
