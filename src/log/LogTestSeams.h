// The log unit's seams for the tests and the fuzzer: the formatter's parts with their results as
// strings, the record that the record path would write, and the directory that opens use. The library
// itself calls none of them.
#ifndef ZORV_SKIV_SRC_LOG_LOGTESTSEAMS_H
#define ZORV_SKIV_SRC_LOG_LOGTESTSEAMS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/RecordFormat.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {

// The directory that later opens use instead of the compiled-in one, so that test processes running
// side by side each log into a directory of their own. directory ends in the platform's separator and
// must outlive every open.
void useLogDirectoryForTesting(const char* directory) noexcept;

// The record that PluginLog would write for message now, on the calling thread, returned instead of
// written.
std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message);

// The message: the format itself when it holds no conversion, otherwise formatted into buffer.
inline std::string_view messageOf(const char* format, va_list values, MessageBuffer& buffer) {
  std::string_view message;
  return plainMessage(format, message) ? message : formatConversions(format, values, buffer);
}

// The message of a record: the formatted text without its trailing whitespace. A null format gives "".
// A format without '%' is taken as it is, unformatted.
inline std::string formatMessage(const char* format, va_list values) {
  MessageBuffer buffer;
  const std::string_view message = messageOf(format, values, buffer);
  return std::string(message.data(), message.size());
}

// The record for the given clock reading and thread: the bytes that
// "[%04d-%02d-%02d %02d:%02d:%02d.%03d|%s|%s:%d|%d] %s\n" yields, assembled by hand.
inline std::string assembleRecord(const platform::LocalTime& time, std::int32_t thread, const char* tag,
                                  const char* file, std::int32_t line, const char* message,
                                  std::size_t messageLength) {
  char secondText[kSecondTextBytes];
  char threadText[kThreadTextBytes];
  const std::string_view second{secondText, renderSecond(time, secondText)};
  const std::string_view threadPart{threadText, renderThread(thread, threadText)};
  std::string record;
  withRecord(RecordFields(second, time.millisecond, tagIn(tag), baseNameIn(file), line, threadPart,
                          std::string_view(message, messageLength)),
             [&record](const char* bytes, std::size_t size) { record.assign(bytes, size); });
  return record;
}

// The base name of file: the text after its last slash or backslash, the whole text when it holds
// neither, and "NULL" for a null file.
inline std::string_view baseNameOf(const char* file) {
  return baseNameIn(file);
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_LOGTESTSEAMS_H
