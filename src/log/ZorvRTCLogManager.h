// The log unit: the owner of the process-wide log file. The bytes of a record come from RecordFormat.h,
// the record path from RecordWriter.cpp, a forked child's adoption of the file from ForkAdoption.h.
#ifndef ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
#define ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/ForkAdoption.h"
#include "log/LogLock.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {

// Owns the descriptor of the open log file. One instance per process, created on first use and never
// destroyed; records are built by the callers and handed over whole.
class ZORV_SKIV_LOG_HIDDEN ZorvRTCLogManager final {
 public:
  // The process-wide instance, never null. Lock-free: concurrent first callers agree on one instance.
  static ZorvRTCLogManager* instance();

  // The instance while it has a file open, else null: the record path builds no record that would only
  // be dropped. acquire: a caller that finds it sees it built.
  static ZorvRTCLogManager* whileOpen() { return openLog.load(std::memory_order_acquire); }

  ZorvRTCLogManager() = default;
  ZorvRTCLogManager(const ZorvRTCLogManager&) = delete;
  ZorvRTCLogManager& operator=(const ZorvRTCLogManager&) = delete;

  // Opens the file for the current second, appending when it exists. True only when this call opened it;
  // false when a file is open already or the open fails.
  bool open();
  // Appends one whole record while a file is open; drops it otherwise. Reports nothing. For a caller in
  // whose process the log has been adopted (adoptedProcess()): the record path.
  void writeInThisProcess(const char* record, std::size_t size) {
    std::lock_guard<LogLock> lock(mutex);  // only around the one write of a whole record
    if (fd != -1) {
      platform::appendToFile(fd, record, size);
    }
  }
  // Closes the open file, if any.
  void close();
  // "rtc_plugin_" + local time as YYYYMMDDhhmmss + ".log".
  static std::string logFileName();

 private:
  friend std::uint32_t adoptLogInNewProcess(std::atomic<std::uint32_t>& word);
  // In a new process, before any thread of it takes the lock: builds the lock anew, and gives up a
  // descriptor that names no file of this process's own.
  void adoptInNewProcess();
  // The lock, once it is this process's own.
  LogLock& lockOfThisProcess();

  // Stored under the instance's lock; writeInThisProcess still decides under the lock, from fd.
  static std::atomic<ZorvRTCLogManager*> openLog;

  std::int32_t fd = -1;         // guarded by mutex; -1 while no file is open
  LogLock mutex;                // guards fd across open, write and close; held while one record is written
  platform::FileIdentity file;  // guarded by mutex; of the file at fd, stored before fd is
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_ZORVRTCLOGMANAGER_H
