// Text from outside the library (a path, an exception's what()) as a record shows it: on one line.
#ifndef ZORV_SKIV_SRC_LOG_ONELINETEXT_H
#define ZORV_SKIV_SRC_LOG_ONELINETEXT_H

#include <cstddef>

namespace zorv {
namespace skiv {

// Copies at most room bytes of text into out, each control byte shown as '?', so that a record that
// quotes it stays one line. Returns how many it copied: text[copied] is not the NUL when it was cut. A
// null text copies nothing. out is not terminated.
inline std::size_t copyOnOneLine(const char* text, char* out, std::size_t room) {
  std::size_t length = 0;
  for (; text != nullptr && text[length] != '\0' && length < room; ++length) {
    const unsigned char byte = static_cast<unsigned char>(text[length]);
    out[length] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
  }
  return length;
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_ONELINETEXT_H
