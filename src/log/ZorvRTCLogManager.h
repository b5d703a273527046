// The log unit: the process-wide log file and the functions that build its records.
#ifndef ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
#define ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace zorv {
namespace skiv {

// Owns the descriptor of the open log file. One instance per process, created on first use and never
// destroyed; records are built by the callers and handed over whole.
class ZorvRTCLogManager {
 public:
  // The process-wide instance, never null. Lock-free: concurrent first callers agree on one instance.
  static ZorvRTCLogManager* instance();

  ZorvRTCLogManager() = default;
  ZorvRTCLogManager(const ZorvRTCLogManager&) = delete;
  ZorvRTCLogManager& operator=(const ZorvRTCLogManager&) = delete;
  virtual ~ZorvRTCLogManager() = default;

  // Opens the file for the current second, appending when it exists. True only when this call opened it;
  // false when a file is open already or the open fails.
  bool open();
  // Appends one whole record while a file is open; drops it otherwise. Reports nothing.
  void write(const char* record, std::size_t size);
  // write, for a caller to whom currentProcess() has answered in this process.
  void writeInThisProcess(const char* record, std::size_t size);
  // Closes the open file, if any.
  void close();
  // "rtc_plugin_" + local time as YYYYMMDDhhmmss + ".log".
  static std::string logFileName();

  // The number of the process the caller runs in, 2 or more; every child has a new one, whether fork,
  // _Fork or a raw clone made it and whatever fork handlers ran. The first call in a process builds the
  // instance's lock anew: a child may have inherited it taken by a thread that the child does not have.
  static std::uint32_t currentProcess();

 private:
  static std::uint32_t adoptProcess(std::atomic<std::uint32_t>& word);
  // The lock, once it is this process's own.
  std::mutex& lockOfThisProcess();

  std::int32_t fd = -1;         // guarded by mutex; -1 while no file is open
  std::mutex mutex;             // guards fd across open, write and close; held while one record is written
  platform::FileIdentity file;  // guarded by mutex; of the file at fd, stored before fd is
};

// Records up to this many bytes are built on the stack, longer ones in a heap buffer of exactly their
// size. Messages formatted from conversions likewise, up to this many bytes with their NUL.
constexpr std::size_t kStackRecordBytes = 512;
constexpr std::size_t kStackMessageBytes = 256;

// Formats with two passes over the same values. The empty text when formatting fails or yields nothing,
// and the text up to its first NUL otherwise.
std::string formatToString(const char* format, va_list values);

// The message of a record: the formatted text without its trailing whitespace. A null format gives "".
// A format without '%' is taken as it is, unformatted.
std::string formatMessage(const char* format, va_list values);

// The base name of file: the text after its last slash or backslash, the whole text when it holds
// neither, and "NULL" for a null file.
std::string_view baseNameOf(const char* file);

// One whole record, ending in a line feed: local time, tag, base name of file, line, thread, message.
std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message);

// The record for the given clock reading and thread: the bytes that
// "[%04d-%02d-%02d %02d:%02d:%02d.%03d|%s|%s:%d|%d] %s\n" yields, assembled by hand.
std::string assembleRecord(const platform::LocalTime& time, std::int32_t thread, const char* tag,
                           const char* file, std::int32_t line, const char* message,
                           std::size_t messageLength);

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
