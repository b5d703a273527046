// Test support: formatMessage called with the values written out, as PluginLog's callers pass them.
#ifndef ZORV_SKIV_TESTING_SUPPORT_FORMATMESSAGE_H
#define ZORV_SKIV_TESTING_SUPPORT_FORMATMESSAGE_H

#include <cstdarg>
#include <string>

#include "log/LogTestSeams.h"

namespace zorv {
namespace skiv {
namespace test {

inline std::string formatMessageOf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = formatMessage(format, values);
  va_end(values);
  return text;
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_FORMATMESSAGE_H
