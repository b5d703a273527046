// The look for other copies of the library that the log makes when it first opens.
#ifndef ZORV_SKIV_SRC_PLATFORM_LOADEDCOPIES_H
#define ZORV_SKIV_SRC_PLATFORM_LOADEDCOPIES_H

#include <cstddef>

namespace zorv {
namespace skiv {

// The most bytes of a copy's path that its record shows; a longer one is cut, and ends in "…".
constexpr std::size_t kShownPathBytes = 1024;

// Names, in the log, each other copy of the library that is loaded: modules bound to one of them write
// into its log, not this one. Once a process, when the log first opens; not in a forked child.
void nameOtherCopies() noexcept;

// The path as a record shows it: control bytes as '?', so that the record stays one line, and cut
// visibly past kShownPathBytes. shown holds kShownPathBytes + 4 bytes.
void showPath(const char* path, char* shown) noexcept;

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLATFORM_LOADEDCOPIES_H
