// Text helpers of the command-line tools: printf into a string, UTF-8 sequences, and bytes from a log or
// a module made safe for a terminal and for JSON.
#ifndef ZORV_SKIV_TEXT_TOOLTEXT_H
#define ZORV_SKIV_TEXT_TOOLTEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {
namespace skiv {
namespace tooltext {

// How escapeForTerminal writes what it escapes.
enum class TerminalEscapes {
  kNamed,  // \n, \r, \t and \\ by name, so that an escape in the text itself stays apart
  kHex,    // every escaped byte as \xNN; a backslash stays, so that Windows paths read as they are
};

// text with every byte that a terminal could act on written out: control bytes (C0, DEL, C1) and
// bytes that are not UTF-8 as \xNN, or by name. Valid UTF-8 passes unchanged.
std::string escapeForTerminal(std::string_view text, TerminalEscapes escapes = TerminalEscapes::kNamed);

// text as a JSON string, quotes included, that neither a JSON reader nor a terminal showing the file
// takes for more: control bytes (C0, DEL, C1) are written as \u escapes (a line feed as \n), and each
// byte that is not UTF-8 becomes U+FFFD. Valid UTF-8 passes unchanged.
std::string jsonString(std::string_view text);
// The same, appended to out.
void appendJsonString(std::string& out, std::string_view text);

// The length of the UTF-8 sequence that starts text[at], or 0 when no valid one starts there: overlong
// forms, surrogates and values past U+10FFFF are none.
std::size_t utf8Length(std::string_view text, std::size_t at);

// printf into a string. mingw's C++ runtime formats as C99 says (%zu, %lld), so its checks do too.
std::string format(const char* pattern, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace tooltext
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TEXT_TOOLTEXT_H
