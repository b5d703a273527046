// The log text as the tool shows it: printable() for a terminal, and the tool-wide text helpers it uses.
#ifndef ZORV_SKIV_TOOLS_LOG_PRINTABLETEXT_H
#define ZORV_SKIV_TOOLS_LOG_PRINTABLETEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ToolText.h"

namespace zorv {
namespace skiv {
namespace logtool {

using tooltext::format;      // printf into a string
using tooltext::utf8Length;  // the length of the UTF-8 sequence at a byte, 0 for none

// "1 call", "3 calls".
inline std::string plural(std::uint64_t count, const char* noun) {
  return format("%llu %s%s", static_cast<unsigned long long>(count), noun, count == 1 ? "" : "s");
}

// text as a terminal may show it: every control byte (C0, DEL, and the C1 controls, raw or in UTF-8),
// and every byte that is no valid UTF-8 are written as \x1b, \x9b and so on, so that a log's bytes
// can neither move the cursor nor clear the screen. A backslash stays, so that paths read as they are.
inline std::string printable(std::string_view text) {
  return tooltext::escapeForTerminal(text, tooltext::TerminalEscapes::kHex);
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_PRINTABLETEXT_H
