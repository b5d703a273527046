// Test support: the message as two plain printf passes make it, the oracle that the record formatter's
// own formatting is judged by, in the tests and in the fuzzer.
#ifndef ZORV_SKIV_TESTING_FAKES_FORMATORACLE_H
#define ZORV_SKIV_TESTING_FAKES_FORMATORACLE_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zorv {
namespace skiv {

// Formats with two passes over the same values. The empty text when formatting fails or yields nothing,
// and the text up to its first NUL otherwise.
inline std::string formatToString(const char* format, va_list values) {
  if (format == nullptr) {
    return std::string();
  }
  va_list measure;
  va_copy(measure, values);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    return std::string();
  }
  const std::size_t size = static_cast<std::size_t>(length) + 1;
  std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(std::malloc(size)), std::free);
  if (!buffer) {
    return std::string();
  }
  va_list fill;
  va_copy(fill, values);
  const int written = std::vsnprintf(buffer.get(), size, format, fill);
  va_end(fill);
  if (written <= 0) {
    return std::string();
  }
  return std::string(buffer.get());
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_FAKES_FORMATORACLE_H
