/*
 * Turns signalling messages into lines of flat JSON and back, checking what arrives. SignalMessage
 * holds typed fields in a map; encode() writes them out, while decode() reads a line through
 * Reader and then checks its type and required fields against kMessageKinds. The caller's message
 * is replaced only when every check passes. shownText() makes foreign text printable for error
 * messages, and parsePeerList() reads the numbers carried in a welcome.
 */
#include "SignalProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorv::skiv::examples {
namespace {

// The fields each type of message must carry, besides "type": s text, n number, b flag.
struct MessageKind {
  const char* type;
  const char* fields;  // "name:kind" pairs, space-separated
};
// Fields not listed here are accepted and kept. "to" and "from" are not listed, so whoever needs
// them must check them: a missing number reads as 0.
constexpr MessageKind kMessageKinds[] = {
    {"join", ""},
    {"bye", ""},
    {"full", ""},
    {"welcome", "id:n peers:s"},
    {"start", "participants:n"},
    {"offer", "sdp:s"},
    {"answer", "sdp:s"},
    {"candidate", "mline:n candidate:s"},
    {"left", "id:n clean:b"},
    {"clock", ""},
    {"report", "text:s"},
};

// The characters after a backslash, and what each stands for.
constexpr char kEscapes[] = "\"\\/bfnrt";
// Must match the string above position by position: 'n' is at index 5 there, and the newline is at
// index 5 here.
constexpr char kEscaped[] = "\"\\/\b\f\n\r\t";

// A cursor over one line of JSON.
struct Reader {
  // Only a reference, so the line must outlive the reader.
  const std::string& line;
  std::size_t at = 0;
  std::string error;

  void skipSpace() {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
      ++at;
    }
  }
  bool expect(char c) {
    skipSpace();
    if (at < line.size() && line[at] == c) {
      ++at;
      return true;
    }
    error = std::string("expected '") + c + "' at column " + std::to_string(at + 1);
    return false;
  }
  // Needs no length check near the end of the line, where compare() sees a shorter piece and does
  // not match. What follows the word is not examined: "truex" fails later, when a comma is
  // expected.
  bool literal(const char* word) {
    const std::size_t length = std::strlen(word);
    if (line.compare(at, length, word) == 0) {
      at += length;
      return true;
    }
    return false;
  }
  // Four hex digits give at most 0xFFFF, so three bytes are enough. For example, 0xE9 takes the
  // middle branch and becomes 0xC3 0xA9.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Appends the unescaped text to out and leaves the cursor just after the closing quote.
  bool string(std::string& out) {
    if (!expect('"')) {
      return false;
    }
    while (at < line.size() && line[at] != '"') {
      const char c = line[at++];
      // The cast matters where char is signed: without it, bytes of UTF-8 text would be negative
      // and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        error = "a control character inside a string";
        return false;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= line.size()) {
        break;
      }
      const char escaped = line[at++];
      const char* plain = std::strchr(kEscapes, escaped);
      // strchr() also finds the terminating zero of kEscapes, so an escaped zero byte has to be
      // excluded separately.
      if (plain != nullptr && escaped != '\0') {
        out += kEscaped[plain - kEscapes];
      } else if (escaped == 'u' && at + 4 <= line.size()) {
        char digits[5] = {line[at], line[at + 1], line[at + 2], line[at + 3], '\0'};
        char* end = nullptr;
        const unsigned long code = std::strtoul(digits, &end, 16);
        if (end != digits + 4) {
          error = "a bad \\u escape";
          return false;
        }
        appendUtf8(out, static_cast<unsigned>(code));
        at += 4;
      } else {
        error = std::string("a bad escape \\") + escaped;
        return false;
      }
    }
    if (at >= line.size()) {
      error = "a string that does not end";
      return false;
    }
    ++at;
    return true;
  }
};

// Escapes control characters, newline included, so an encoded message stays on one line whatever
// its text holds. Bytes from 0x80 up pass through unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

SignalMessage& SignalMessage::set(const std::string& key, const std::string& value) {
  fields[key] = Value{Value::kText, value, 0};
  return *this;
}

SignalMessage& SignalMessage::set(const std::string& key, int64_t value) {
  fields[key] = Value{Value::kNumber, {}, value};
  return *this;
}

// A string literal converts to bool more readily than to std::string; the const char* overload in
// the header keeps literals from landing here.
SignalMessage& SignalMessage::set(const std::string& key, bool value) {
  fields[key] = Value{Value::kFlag, {}, value ? 1 : 0};
  return *this;
}

// A field of another kind counts as missing, so a numeric "type" reads as empty and decode()
// reports no type.
std::string SignalMessage::text(const std::string& key) const {
  const auto found = fields.find(key);
  return found != fields.end() && found->second.kind == Value::kText ? found->second.text : std::string();
}

int64_t SignalMessage::number(const std::string& key) const {
  const auto found = fields.find(key);
  return found != fields.end() && found->second.kind == Value::kNumber ? found->second.number : 0;
}

bool SignalMessage::flag(const std::string& key) const {
  const auto found = fields.find(key);
  return found != fields.end() && found->second.kind == Value::kFlag && found->second.number != 0;
}

// The map gives the fields in key order: a clock message with us 5 becomes
// {"type":"clock","us":5}.
std::string SignalMessage::encode() const {
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) {
      out += ",";
    }
    out += quoted(key) + ":";
    switch (value.kind) {
      case Value::kText:
        out += quoted(value.text);
        break;
      case Value::kNumber:
        out += std::to_string(value.number);
        break;
      case Value::kFlag:
        out += value.number != 0 ? "true" : "false";
        break;
    }
  }
  return out + "}";
}

// Reads the fields into parsed, then requires the closing brace and nothing but space after it,
// then checks the message type.
bool SignalMessage::decode(const std::string& line, SignalMessage& message, std::string& error) {
  Reader in{line, 0, {}};
  SignalMessage parsed;
  bool ok = in.expect('{');
  in.skipSpace();
  bool first = true;
  while (ok && !(in.at < line.size() && line[in.at] == '}')) {
    std::string key;
    // Every field but the first needs a comma before it. A trailing comma fails too, because a key
    // must follow: {"a":1,} stops with an expected quote at column 8.
    ok = (first || in.expect(',')) && in.string(key) && in.expect(':');
    first = false;
    if (!ok) {
      break;
    }
    in.skipSpace();
    // Refused because set() would silently replace the first value.
    if (parsed.fields.count(key) != 0) {
      in.error = "the field \"" + shownText(key) + "\" twice";
      ok = false;
    } else if (in.at < line.size() && line[in.at] == '"') {
      std::string text;
      ok = in.string(text);
      parsed.set(key, text);
    } else if (in.literal("true") || in.literal("false")) {
      // The cursor is already past the word. Both words end in 'e', so the letter before it
      // decides: 'u' for true, 's' for false.
      parsed.set(key, line[in.at - 1] == 'e' && line[in.at - 2] == 'u');
    } else {
      char* end = nullptr;
      const long long value = std::strtoll(line.c_str() + in.at, &end, 10);
      // No digits read means null, an array or a nested object, which keeps messages flat. The
      // other tests refuse 1.5 and 1e3, which would otherwise be cut off at 1.
      if (end == line.c_str() + in.at || *end == '.' || *end == 'e' || *end == 'E') {
        in.error = "the field \"" + shownText(key) + "\" is not a string, an integer or a boolean";
        ok = false;
      } else {
        in.at = static_cast<std::size_t>(end - line.c_str());
        parsed.set(key, static_cast<int64_t>(value));
      }
    }
    in.skipSpace();
  }
  ok = ok && in.expect('}');
  in.skipSpace();
  if (ok && in.at != line.size()) {
    in.error = "text after the object";
    ok = false;
  }
  if (!ok) {
    error = in.error.empty() ? "not a JSON object" : in.error;
    return false;
  }
  const std::string type = parsed.type();
  const MessageKind* kind = nullptr;
  for (const MessageKind& candidate : kMessageKinds) {
    kind = type == candidate.type ? &candidate : kind;
  }
  if (kind == nullptr) {
    error = type.empty() ? "no \"type\"" : "unknown type \"" + shownText(type) + "\"";
    return false;
  }
  // Walks the "name:kind" pairs. In "mline:n candidate:s" the character two after the first colon
  // is a space, so the next name starts at colon + 3; after the second pair it is the terminator,
  // and colon + 2 ends the loop.
  for (const char* field = kind->fields; *field != '\0';) {
    const char* colon = std::strchr(field, ':');
    const std::string name(field, colon);
    const auto found = parsed.fields.find(name);
    const Value::Kind wanted =
        colon[1] == 's' ? Value::kText : (colon[1] == 'n' ? Value::kNumber : Value::kFlag);
    if (found == parsed.fields.end() || found->second.kind != wanted) {
      error = "\"" + type + "\" without its field \"" + name + "\"";
      return false;
    }
    field = colon[2] == ' ' ? colon + 3 : colon + 2;
  }
  message = std::move(parsed);
  return true;
}

// The limit counts bytes of input, and each may become four characters. A backslash is escaped as
// well, as \x5c, so a sender's own "\x0a" cannot be mistaken for an escaped newline.
std::string shownText(const std::string& text, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return text.size() > shown ? out + "..." : out;
}

// Empty text is a valid, empty list, as the first participant gets. On false, peers may still hold
// the numbers read before the bad one: "3,1,3" fails at the repeated 3 with 3 and 1 stored.
bool parsePeerList(const std::string& text, std::vector<int>& peers) {
  peers.clear();
  // The loop would miss this case: after "1,2," start equals the size and it ends without seeing
  // the empty last item.
  if (!text.empty() && text.back() == ',') {
    return false;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    comma = comma == std::string::npos ? text.size() : comma;
    const std::string item = text.substr(start, comma - start);
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 1 || value > kMaxParticipantNumber ||
        std::find(peers.begin(), peers.end(), value) != peers.end()) {
      return false;
    }
    peers.push_back(static_cast<int>(value));
    start = comma + 1;
  }
  return true;
}

}  // namespace zorv::skiv::examples
