#include "log/ZorvRTCLogManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "ZorvSkivLogDirectory.h"
#include "log/CallSiteEntry.h"
#include "log/RecordFormat.h"
#include "platform/LoadedCopies.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

// The log unit's own records: the library's tag and the call site, as the plugin unit writes them.
#define ZORV_SKIV_LOG_UNIT_RECORD(...) ZORV_SKIV_TAGGED_RECORD("rtc plugin log", __VA_ARGS__)

namespace zorv {
namespace skiv {
namespace {

// The process-wide log manager; set once from null and never cleared.
std::atomic<ZorvRTCLogManager*> gInstance{nullptr};

// The instance while it has a file open, else null: PluginLog builds no record that would only be
// dropped. Stored under the instance's lock; write still decides under the lock, from fd.
std::atomic<ZorvRTCLogManager*> gOpenLog{nullptr};

// The directory that open uses: the compiled-in one, unless a test has set its own.
std::atomic<const char*> gDirectory{kLogDirectory};

// The process word's values: 0 in a process that has not used the log, kAdopting while one thread
// builds the lock for it, and from kFirstProcess on the number of the process.
constexpr std::uint32_t kAdopting = 1;
constexpr std::uint32_t kFirstProcess = 2;

// The last process number handed out. Ordinary memory, so a child counts on from its parent's number.
std::atomic<std::uint32_t> gLastProcess{kFirstProcess - 1};

// What a thread keeps between its records: the text of the second it last stamped, and of its own id
// in the process it last logged in.
struct ThreadRecordState {
  std::int64_t second = INT64_MIN;  // the clock second that secondText renders; none yet
  std::size_t secondLength = 0;
  std::uint32_t process = 0;  // the process whose thread threadText renders; 0 until one is rendered
  std::size_t threadLength = 0;
  char secondText[kSecondTextBytes] = {};  // initialised, so that the state is built without code
  char threadText[kThreadTextBytes] = {};
};

// Reached once per record: a thread-local in a shared object costs a call per access.
thread_local ThreadRecordState tRecordState;

// The calling thread's state. Its address is computed once per call and kept: left to itself, the
// compiler asks for it again at every use after a call, each time a call of its own in a shared object.
ZORV_SKIV_INLINE ThreadRecordState& threadRecordState() {
  ThreadRecordState* state = &tRecordState;
#if defined(__GNUC__)
  asm("" : "+r"(state));  // an opaque value from here on
#endif
  return *state;
}

// Ends a started va_list on every way out of the scope, the allocation failure included.
struct VaListEnd {
  va_list& values;
  ~VaListEnd() { va_end(values); }
};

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

std::uint32_t ZorvRTCLogManager::currentProcess() {
  std::atomic<std::uint32_t>& word = platform::processWord();
  // acquire: whoever reads the number sees the lock that was built for this process.
  const std::uint32_t number = word.load(std::memory_order_acquire);
  return number >= kFirstProcess ? number : adoptProcess(word);
}

std::uint32_t ZorvRTCLogManager::adoptProcess(std::atomic<std::uint32_t>& word) {
  ZorvRTCLogManager* const log = instance();
  std::uint32_t seen = 0;
  // acquire: a loser that reads a number here must see the lock that was built for it.
  if (word.compare_exchange_strong(seen, kAdopting, std::memory_order_acquire)) {
    // No thread of this process holds the lock or waits for it: all of them come through this word.
    ::new (&log->mutex) std::mutex();
    // A fork copies the descriptors before the memory: a number stored between the two names nothing
    // in this process, or a file that another thread opened, and is given up.
    platform::FileIdentity found;
    if (log->fd != -1 && (!platform::identityOf(log->fd, found) || !(found == log->file))) {
      log->fd = -1;
    }
    // relaxed: the counter orders nothing; the word's release below publishes the lock.
    const std::uint32_t number = gLastProcess.fetch_add(1, std::memory_order_relaxed) + 1;
    word.store(number, std::memory_order_release);
    return number;
  }
  while (seen < kFirstProcess) {  // another thread of this new process is building the lock
    std::this_thread::yield();
    seen = word.load(std::memory_order_acquire);
  }
  return seen;
}

std::mutex& ZorvRTCLogManager::lockOfThisProcess() {
  currentProcess();
  return mutex;
}

bool ZorvRTCLogManager::open() {
  std::lock_guard<std::mutex> lock(lockOfThisProcess());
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
  gOpenLog.store(this, std::memory_order_release);
  // The identity is stored first. A child whose copy of memory has the number without it gives the
  // number up, as it does a number that names no file of its own.
  std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the compiler to this order
  fd = opened;
  return true;
}

void ZorvRTCLogManager::write(const char* record, std::size_t size) {
  currentProcess();
  writeInThisProcess(record, size);
}

void ZorvRTCLogManager::writeInThisProcess(const char* record, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex);  // only around the one write of a whole record
  if (fd != -1) {
    platform::appendToFile(fd, record, size);
  }
}

void ZorvRTCLogManager::close() {
  std::lock_guard<std::mutex> lock(lockOfThisProcess());
  if (fd != -1) {
    // relaxed: a record that still finds the instance is dropped under the lock.
    gOpenLog.store(nullptr, std::memory_order_relaxed);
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

void ZorvRTCLogManager::useDirectoryForTesting(const char* directory) noexcept {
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

namespace {

// Stamps message with the calling thread's clock and id and builds the record, outside the log's lock,
// then hands it to use, in a process whose log lock is its own. The thread's state is reached once.
template <typename Use>
ZORV_SKIV_INLINE void stampRecord(const char* tag, const char* file, std::int32_t line,
                                  std::string_view message, Use use) {
  ThreadRecordState& state = threadRecordState();
  const platform::ClockReading clock = platform::readClock();
  if (clock.second != state.second) {
    state.secondLength = renderSecond(platform::localTimeOf(clock), state.secondText);
    state.second = clock.second;
  }
  const std::uint32_t process = ZorvRTCLogManager::currentProcess();
  if (state.process != process) {  // first record of this thread, or of the thread that made this process
    state.threadLength = renderThread(platform::currentThreadId(), state.threadText);
    state.process = process;
  }
  withRecord(RecordFields(std::string_view(state.secondText, state.secondLength), clock.millisecond, tag,
                          file, line, std::string_view(state.threadText, state.threadLength), message),
             use);
}

// Hands a record that stampRecord built to the process-wide log.
struct WriteToLog {
  ZorvRTCLogManager* log;  // the process-wide instance, found with a file open
  ZORV_SKIV_INLINE void operator()(const char* record, std::size_t size) const {
    log->writeInThisProcess(record, size);
  }
};

// A record whose format holds conversions: formatted first, into the stack or the heap.
void logFormatted(ZorvRTCLogManager* log, const char* tag, const char* file, std::int32_t line,
                  const char* format, va_list values) {
  MessageBuffer buffer;
  stampRecord(tag, file, line, formatConversions(format, values, buffer), WriteToLog{log});
}

}  // namespace

std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message) {
  std::string record;
  stampRecord(tag, file, line, std::string_view(message.data(), message.size()),
              [&record](const char* bytes, std::size_t size) { record.assign(bytes, size); });
  return record;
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

extern "C" void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...) {
  using namespace zorv::skiv;
  // While no file is open a record would only be dropped: build none. acquire: see the instance built.
  ZorvRTCLogManager* const log = gOpenLog.load(std::memory_order_acquire);
  if (log == nullptr) {
    return;
  }
  std::string_view message;
  if (plainMessage(format, message)) {
    stampRecord(tag, file, line, message, WriteToLog{log});
    return;
  }
  va_list values;
  va_start(values, format);
  const VaListEnd end{values};
  logFormatted(log, tag, file, line, format, values);
}

extern "C" void PluginCloseLog(void) {
  ZorvRTCLogManager::instance()->close();
}
