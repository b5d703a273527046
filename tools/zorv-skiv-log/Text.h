// Small text helpers of the tool.
#ifndef ZORV_SKIV_TOOLS_LOG_TEXT_H
#define ZORV_SKIV_TOOLS_LOG_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {
namespace skiv {
namespace logtool {

// printf into a string. mingw's C++ runtime formats as C99 says (%zu, %lld), so its checks do too.
std::string format(const char* pattern, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The length of the UTF-8 sequence that starts text[at], or 0 when no valid one starts there.
std::size_t utf8Length(std::string_view text, std::size_t at);

// text as a terminal may show it: every control byte (C0, DEL, and the C1 controls, raw or in UTF-8),
// and every byte that is no valid UTF-8 are written as \x1b, \x9b and so on, so that a log's bytes
// can neither move the cursor nor clear the screen. A backslash stays, so that paths read as they are.
std::string printable(std::string_view text);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TEXT_H
