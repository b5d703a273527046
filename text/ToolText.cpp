/*
 * Decides which bytes may reach a terminal or a JSON document as they are, and writes out the
 * rest. Both escapers walk the text by the lengths that utf8Length returns: a length of 0 marks
 * one bad byte, which is replaced alone before the walk resumes behind it. C1 controls are valid
 * two-byte UTF-8, so they need a check of their own. format builds the hex escapes, and no state
 * is kept between calls.
 */
#include "ToolText.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace zorv {
namespace skiv {
namespace tooltext {

// at must lie inside text: the lead byte is read before any size is compared.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // Subtracting cannot wrap while at is inside text. A sequence cut off by the end of the text
  // counts as invalid.
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) {
      return 0;
    }
    value = value << 6 | (next & 0x3Fu);
  }
  // Indexed by length: the smallest code point that needs so many bytes. E0 80 AF decodes to 0x2F,
  // below 0x800, and is refused as overlong.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

namespace {

// U+0080 to U+009F, which some terminals take as control sequences.
bool isC1Control(std::string_view text, std::size_t at, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// The escape that names byte, for the escapes that have a name.
const char* namedEscape(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

}  // namespace

std::string escapeForTerminal(std::string_view text, TerminalEscapes escapes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8Length(text, at);
    const char* const named = escapes == TerminalEscapes::kNamed ? namedEscape(byte) : nullptr;
    if (named != nullptr) {
      out += named;
    } else if (byte >= 0x20 && byte != 0x7F && length > 0 && !isC1Control(text, at, length)) {
      out.append(text.data() + at, length);
      at += length;
      continue;
    } else {
      // Only one byte is consumed here. For the C1 pair C2 9B the next round finds 9B alone, with
      // length 0, and escapes it too.
      out += format("\\x%02x", byte);
    }
    ++at;
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // where the run of bytes that pass as they are starts
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8Length(text, at);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && length > 0 &&
        !isC1Control(text, at, length)) {
      at += length;
      continue;
    }
    // Flushes the unescaped run in one append, before the escape that ends it.
    out.append(text.data() + plain, at - plain);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (length == 0) {
      out += "\\ufffd";
    } else {
      // A C0 or C1 control or DEL, as the code point it is.
      const unsigned value = length == 2 ? static_cast<unsigned char>(text[at + 1]) : byte;
      // The second byte of a C1 control equals its code point: C2 9B is U+009B.
      out += format("\\u%04x", value);
    }
    // A bad byte has length 0 and must still advance the walk, or the loop would not end.
    at += length > 0 ? length : 1;
    plain = at;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendJsonString(out, text);
  return out;
}

std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  // The sizing pass uses up arguments, so the writing pass needs a copy taken before it.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  // A negative length, vsnprintf's failure, gives an empty string.
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(&out[0], out.size() + 1, pattern, again);
  }
  va_end(again);
  return out;
}

}  // namespace tooltext
}  // namespace skiv
}  // namespace zorv
