// The log unit: the owner of the process-wide log file. The bytes of a record come from RecordFormat.h.
#ifndef ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
#define ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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
  // write, for a caller to whom currentProcess() has answered in this process: the record path.
  void writeInThisProcess(const char* record, std::size_t size);
  // Closes the open file, if any.
  void close();
  // "rtc_plugin_" + local time as YYYYMMDDhhmmss + ".log".
  static std::string logFileName();

  // Test seam: the directory that later opens use instead of the compiled-in one, so that test
  // processes running side by side each log into a directory of their own. directory ends in the
  // platform's separator and must outlive every open. The library itself never calls it.
  static void useDirectoryForTesting(const char* directory) noexcept;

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

// Test seam: the record that PluginLog would write for message now, on the calling thread, returned
// instead of written. The library itself never calls it.
std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message);

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
