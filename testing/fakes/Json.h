// A strict JSON reader for the tests: the document must be valid RFC 8259 JSON in valid UTF-8.
#ifndef ZORV_SKIV_TESTING_FAKES_JSON_H
#define ZORV_SKIV_TESTING_FAKES_JSON_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, escapes resolved
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member named key of an object, or null.
  const JsonValue* find(const std::string& key) const;
};

// Parses text as one JSON document. False when it is none, with errorAt the offset of the first fault.
bool parseJson(const std::string& text, JsonValue& value, std::size_t& errorAt);

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_FAKES_JSON_H
