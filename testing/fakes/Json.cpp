/*
 * Turns a JSON text into a tree of JsonValue by recursive descent and refuses text that does not
 * fit the grammar. parseJson runs a Parser over the whole text, and parseValue picks a branch by
 * the next character, calling itself for array items and object members. The methods share one
 * cursor, which moves forward as text is consumed and doubles as the error position. A false
 * return passes straight up to the caller, with no backtracking. JsonValue::find then looks a
 * member up by key.
 */
#include "Json.h"

#include <cstdlib>
#include <cstring>

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {
namespace {

// Holds a reference to the source, not a copy, so the text must outlive the parser. One parser
// reads one document, since nothing sets the cursor back to 0.
class Parser {
 public:
  explicit Parser(const std::string& source) : text(source) {}

  bool document(JsonValue& value) {
    if (!parseValue(value, 0)) {
      return false;
    }
    // Trailing white space is fine, but anything else after the value fails the document: "1 2"
    // stops with the cursor on the 2.
    skipSpace();
    return at == text.size();
  }
  std::size_t at = 0;

 private:
  // Bounds the recursion, and so the stack that nested input can use. The outermost value has
  // depth 0, so 64 arrays around a number still parse and 65 do not.
  static constexpr int kMaxDepth = 64;

  void skipSpace() {
    // strchr also matches the terminator of its list, so without the last test a NUL in the text
    // would pass as white space.
    while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr && text[at] != '\0') {
      ++at;
    }
  }

  bool literal(const char* word) {
    const std::size_t length = std::strlen(word);
    // compare cuts the range at the end of the text, so a word that is cut short just differs. The
    // cursor moves only on a match, which lets the caller try one word after another.
    if (text.compare(at, length, word) != 0) {
      return false;
    }
    at += length;
    return true;
  }

  // Expects a fresh value: strings, items and members are appended to it, and null leaves it as it
  // was. After a failure it may hold the part read so far.
  bool parseValue(JsonValue& value, int depth) {
    skipSpace();
    if (at >= text.size() || depth > kMaxDepth) {
      return false;
    }
    const char c = text[at];
    if (c == '{') {
      value.type = JsonValue::Type::Object;
      ++at;
      skipSpace();
      if (at < text.size() && text[at] == '}') {
        ++at;
        return true;
      }
      for (;;) {
        // A comma leads back here, where a key must follow, so {"a":1,} fails. Duplicate keys are
        // all kept, in source order.
        skipSpace();
        std::pair<std::string, JsonValue> member;
        if (!parseString(member.first)) {
          return false;
        }
        skipSpace();
        if (at >= text.size() || text[at++] != ':' || !parseValue(member.second, depth + 1)) {
          return false;
        }
        value.members.push_back(std::move(member));
        skipSpace();
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        return at < text.size() && text[at++] == '}';
      }
    }
    if (c == '[') {
      value.type = JsonValue::Type::Array;
      ++at;
      skipSpace();
      if (at < text.size() && text[at] == ']') {
        ++at;
        return true;
      }
      for (;;) {
        JsonValue item;
        if (!parseValue(item, depth + 1)) {
          return false;
        }
        value.items.push_back(std::move(item));
        skipSpace();
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        return at < text.size() && text[at++] == ']';
      }
    }
    if (c == '"') {
      value.type = JsonValue::Type::String;
      return parseString(value.text);
    }
    if (literal("true") || literal("false")) {
      value.type = JsonValue::Type::Bool;
      // The cursor is just past the word: "true" ends in "ue" and "false" in "se", so the last two
      // letters tell them apart.
      value.boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
      return true;
    }
    if (literal("null")) {
      return true;
    }
    return parseNumber(value);
  }

  // Checks the grammar by hand first, because strtod alone would also take forms such as "inf",
  // hex or a leading plus.
  bool parseNumber(JsonValue& value) {
    const std::size_t start = at;
    if (at < text.size() && text[at] == '-') {
      ++at;
    }
    if (at >= text.size() || !isDigit(text[at])) {
      return false;
    }
    // A leading zero stands alone: for "01" the number ends after the 0, and the caller then fails
    // on the 1.
    if (text[at] == '0') {
      ++at;
    } else {
      while (at < text.size() && isDigit(text[at])) {
        ++at;
      }
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at >= text.size() || !isDigit(text[at])) {
        return false;
      }
      while (at < text.size() && isDigit(text[at])) {
        ++at;
      }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
      }
      if (at >= text.size() || !isDigit(text[at])) {
        return false;
      }
      while (at < text.size() && isDigit(text[at])) {
        ++at;
      }
    }
    value.type = JsonValue::Type::Number;
    value.number = std::strtod(text.substr(start, at - start).c_str(), nullptr);
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  // Puts the high bits in the lead byte and six bits in each byte after it: 0xE9 becomes 0xC3
  // 0xA9.
  void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One well-formed UTF-8 sequence, copied.
  bool utf8(std::string& out) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // Continuation bytes and the leads 0xC0 and 0xC1, which could only start overlong forms, get
    // length 0 and are refused.
    int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) {
      return false;
    }
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    unsigned code = lead & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms, such as 0xE0 0x80 0x80, which decodes to 0, and surrogates, such as
    // 0xED 0xA0 0x80, which decodes to 0xD800.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    out.append(text, at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    return true;
  }

  // Appends the unescaped text to out, without the quotes. Reaching the end of the text before the
  // closing quote is a failure.
  bool parseString(std::string& out) {
    if (at >= text.size() || text[at] != '"') {
      return false;
    }
    ++at;
    while (at < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        ++at;
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c >= 0x80) {
        if (!utf8(out)) {
          return false;
        }
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++at;
        continue;
      }
      if (++at >= text.size()) {
        return false;
      }
      const char escape = text[at++];
      static const char kSimple[] = "\"\\/bfnrt";
      // Runs parallel to kSimple, so an escape's index there picks its character here: n is at 5
      // in both. A new escape must go into both at the same place.
      static const char kMeaning[] = "\"\\/\b\f\n\r\t";
      const char* simple = std::strchr(kSimple, escape);
      if (simple != nullptr && escape != '\0') {
        out += kMeaning[simple - kSimple];
        continue;
      }
      if (escape != 'u' || at + 4 > text.size()) {
        return false;
      }
      unsigned code = 0;
      for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(text[at++]);
        if (digit < 0) {
          return false;
        }
        code = code * 16 + static_cast<unsigned>(digit);
      }
      appendUtf8(out, code);
    }
    return false;
  }

  const std::string& text;
};

}  // namespace

// Scans in source order, so the first of several equal keys wins. The result points into this
// value and must not outlive it; null means no such member.
const JsonValue* JsonValue::find(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) {
      return &member.second;
    }
  }
  return nullptr;
}

bool parseJson(const std::string& text, JsonValue& value, std::size_t& errorAt) {
  Parser parser(text);
  const bool ok = parser.document(value);
  // Set on success too, where it equals the text's size. After a failure it is where the parser
  // stopped, which can be one past the offending character, since some checks consume it first.
  errorAt = parser.at;
  return ok;
}

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
