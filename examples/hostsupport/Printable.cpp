/*
 * Copies text byte by byte into a new string, escaping as it goes; bytes of 0x80 and above pass
 * through unchanged, which keeps UTF-8 whole.
 */
#include "Printable.h"

namespace zorv::skiv::examples {

std::string printable(const std::string& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would pass the test for below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zorv::skiv::examples
