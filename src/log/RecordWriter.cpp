// The record path: the exported PluginLog and the library's own records, each stamped with the calling
// thread's clock and id and built outside the log's lock, then written whole in one write.
#include "log/RecordWriter.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/ForkAdoption.h"
#include "log/LogTestSeams.h"
#include "log/RecordFormat.h"
#include "log/ZorvRTCLogManager.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// What a thread keeps between its records: the text of the second it last stamped, and of its own id
// in the process it last logged in.
struct ThreadRecordState {
  std::int64_t second = INT64_MIN;  // the clock second that secondText renders; none yet
  std::size_t secondLength = 0;
  std::uint32_t process = kNoProcess;  // the process whose thread threadText renders; none yet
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

// Stamps message with the calling thread's clock and id and builds the record, outside the log's lock,
// then hands it to use, in a process whose log lock is its own. The thread's state is reached once.
template <typename Use>
ZORV_SKIV_INLINE void stampRecord(std::string_view tag, std::string_view base, std::int32_t line,
                                  std::string_view message, Use use) {
  ThreadRecordState& state = threadRecordState();
  const platform::ClockReading clock = platform::readClock();
  if (ZORV_SKIV_RARELY(clock.second != state.second)) {
    state.secondLength = renderSecond(platform::localTimeOf(clock), state.secondText);
    state.second = clock.second;
  }
  // One test in the usual case: the state holds a number, which the word holds too once it is adopted.
  std::uint32_t process = processWordNow();
  if (ZORV_SKIV_RARELY(state.process != process)) {  // a new thread, a new process, or the log not adopted
    if (process < kFirstProcess) {
      process = adoptLogInNewProcess(platform::processWord());
    }
    if (state.process != process) {
      state.threadLength = renderThread(platform::currentThreadId(), state.threadText);
      state.process = process;
    }
  }
  withRecord(RecordFields(std::string_view(state.secondText, state.secondLength), clock.millisecond, tag,
                          base, line, std::string_view(state.threadText, state.threadLength), message),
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
ZORV_SKIV_INLINE void logFormatted(ZorvRTCLogManager* log, const char* tag, const char* file,
                                   std::int32_t line, const char* format, va_list values) {
  MessageBuffer buffer;
  stampRecord(tagIn(tag), baseNameIn(file), line, formatConversions(format, values, buffer), WriteToLog{log});
}

}  // namespace

void writeRecord(const CallSiteEntry& site) {
  ZorvRTCLogManager* const log = ZorvRTCLogManager::whileOpen();
  if (log == nullptr) {
    return;
  }
  // The entry notes the lengths of its texts, found when the library was built; a message with a '%',
  // or a text too long to note, is formatted as PluginLog would.
  if (site.messageLength == kCallSiteUnknown || site.baseStart == kCallSiteUnknown ||
      site.baseLength == kCallSiteUnknown || site.tagLength == kCallSiteUnknown) {
    writeFormattedRecord(&site);
    return;
  }
  stampRecord(std::string_view(site.tag, site.tagLength),
              std::string_view(site.file + site.baseStart, site.baseLength), site.line,
              std::string_view(site.message, site.messageLength), WriteToLog{log});
}

void writeFormattedRecord(const CallSiteEntry* site, ...) {
  // acquire: see the instance built.
  ZorvRTCLogManager* const log = ZorvRTCLogManager::whileOpen();
  if (log == nullptr) {
    return;
  }
  va_list values;
  va_start(values, site);
  const VaListEnd end{values};
  logFormatted(log, site->tag, site->file, site->line, site->message, values);
}

std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message) {
  std::string record;
  stampRecord(tagIn(tag), baseNameIn(file), line, std::string_view(message.data(), message.size()),
              [&record](const char* bytes, std::size_t size) { record.assign(bytes, size); });
  return record;
}

}  // namespace skiv
}  // namespace zorv

extern "C" void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...) {
  using namespace zorv::skiv;
  // While no file is open a record would only be dropped: build none. acquire: see the instance built.
  ZorvRTCLogManager* const log = ZorvRTCLogManager::whileOpen();
  if (log == nullptr) {
    return;
  }
  std::string_view message;
  if (plainMessage(format, message)) {
    stampRecord(tagIn(tag), baseNameIn(file), line, message, WriteToLog{log});
    return;
  }
  va_list values;
  va_start(values, format);
  const VaListEnd end{values};
  logFormatted(log, tag, file, line, format, values);
}
