#include "log/ZorvRTCLogManager.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "ZorvSkivLogDirectory.h"
#include "log/ForkAdoption.h"
#include "log/LogTestSeams.h"
#include "platform/LoadedCopies.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// The process-wide log manager; set once from null and never cleared.
std::atomic<ZorvRTCLogManager*> gInstance{nullptr};

// The directory that open uses: the compiled-in one, unless a test has set its own.
std::atomic<const char*> gDirectory{kLogDirectory};

}  // namespace

ZorvRTCLogManager* ZorvRTCLogManager::instance() {
  // acquire: a thread that finds the pointer set sees the instance fully built.
  ZorvRTCLogManager* current = gInstance.load(std::memory_order_acquire);
  if (current != nullptr) {
    return current;
  }
  std::unique_ptr<ZorvRTCLogManager> fresh(new ZorvRTCLogManager());
  // acq_rel on success publishes our instance; acquire on failure reads the winner's.
  if (gInstance.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return fresh.release();
  }
  return current;  // another thread won; ours is destroyed here
}

std::atomic<ZorvRTCLogManager*> ZorvRTCLogManager::openLog{nullptr};

LogLock& ZorvRTCLogManager::lockOfThisProcess() {
  adoptedProcess();
  return mutex;
}

bool ZorvRTCLogManager::open() {
  std::lock_guard<LogLock> lock(lockOfThisProcess());
  if (fd != -1) {
    return false;
  }
  // acquire: a directory set by a test is seen whole.
  const std::string path = std::string(gDirectory.load(std::memory_order_acquire)) + logFileName();
  char canonical[platform::kPathBytes] = {};
  if (!platform::canonicalizePath(path.c_str(), canonical, sizeof canonical)) {
    return false;
  }
  const std::int32_t opened = platform::openLogFile(canonical);
  if (opened == -1) {
    return false;
  }
  platform::identityOf(opened, file);
  // release: a record path that finds the instance here sees it built. Before the number, so that a
  // child forked in between at worst builds records that its log then drops.
  openLog.store(this, std::memory_order_release);
  // The identity is stored first. A child whose copy of memory has the number without it gives the
  // number up, as it does a number that names no file of its own.
  std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the compiler to this order
  fd = opened;
  return true;
}

void ZorvRTCLogManager::close() {
  std::lock_guard<LogLock> lock(lockOfThisProcess());
  if (fd != -1) {
    // relaxed: a record that still finds the instance is dropped under the lock.
    openLog.store(nullptr, std::memory_order_relaxed);
    // The number is given up before the descriptor is closed: a child forked between the two keeps
    // -1 and an unnamed descriptor, never a number that its own next open may be given again.
    const std::int32_t closing = fd;
    fd = -1;
    // The kernel's own locks order the store before the close for a fork in another thread; this keeps
    // the compiler from moving it past the call.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    platform::closeFile(closing);
  }
}

void useLogDirectoryForTesting(const char* directory) noexcept {
  gDirectory.store(directory, std::memory_order_release);  // release: publishes the text
}

std::string ZorvRTCLogManager::logFileName() {
  // The records' own clock: a name and the records written in its second show the same local time,
  // and a child forked while another thread was in the C library's time functions does not wait.
  const platform::LocalTime local = platform::localTimeNow();
  char digits[80] = {};  // "%Y%m%d%H%M%S": fourteen digits for a four-digit year
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
  return std::string("rtc_plugin_") + digits + ".log";
}

}  // namespace skiv
}  // namespace zorv

using zorv::skiv::ZorvRTCLogManager;

extern "C" bool PluginOpenLog(void) {
  const bool opened = ZorvRTCLogManager::instance()->open();
  if (opened) {
    zorv::skiv::nameOtherCopies();
  }
  return opened;
}

extern "C" void PluginCloseLog(void) {
  ZorvRTCLogManager::instance()->close();
}
