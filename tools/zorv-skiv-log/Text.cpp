/*
 * Formats text and makes log bytes fit to print. Formatting runs in two passes, one to measure and
 * one to write. Escaping walks the text once, asks the UTF-8 check at each byte from 0x80 up, and
 * copies only whole valid sequences. No state is kept between calls.
 */
#include "Text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace zorv {
namespace skiv {
namespace logtool {

std::string format(const char* pattern, ...) {
  va_list values;
  va_start(values, pattern);
  // Measuring uses up the list it reads, so it gets a copy and values stays whole for the second
  // pass.
  va_list measure;
  va_copy(measure, values);
  const int length = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(&text[0], text.size() + 1, pattern, values);
  }
  va_end(values);
  return text;
}

// The caller must keep at below text.size(); ASCII also gives 0.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) {
      return 0;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  // E0 80 AF decodes to 0x2F, below 0x800, so it gives 0. Two-byte forms need no such test, as
  // leads C0 and C1 are already refused.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
      ++i;
      continue;
    }
    std::size_t length = byte >= 0x80 ? utf8Length(text, i) : 0;
    // C2 9B becomes \xc2\x9b: the lead is escaped here, the lone 9B on the next turn.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      length = 0;  // U+0080 to U+009F: the C1 controls, which some terminals obey
    }
    if (length > 0) {
      shown.append(text.data() + i, length);
      i += length;
      continue;
    }
    static const char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
    ++i;
  }
  return shown;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
