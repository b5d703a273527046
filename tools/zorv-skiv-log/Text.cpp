#include "Text.h"

#include <cstdarg>
#include <cstdio>

namespace zorv {
namespace skiv {
namespace logtool {

std::string format(const char* pattern, ...) {
  va_list values;
  va_start(values, pattern);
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

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
