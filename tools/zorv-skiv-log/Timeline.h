// Turns the records of each thread into calls: an operation from its Enter to its Exit, to the failure
// that ends it, or to the end of the file, nested as the operations called each other.
#ifndef ZORV_SKIV_TOOLS_LOG_TIMELINE_H
#define ZORV_SKIV_TOOLS_LOG_TIMELINE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Classifier.h"
#include "ClockSteps.h"
#include "LogRecord.h"

namespace zorv {
namespace skiv {
namespace logtool {

// Where a line is: the index of its file among the inputs, and its line number from 1.
struct Position {
  std::uint32_t file = 0;
  std::uint64_t line = 0;
};
inline bool operator<(Position a, Position b) {
  return a.file != b.file ? a.file < b.file : a.line < b.line;
}

enum class CallEnd {
  Exit,       // its Exit record
  Failure,    // a failure record that no record of its own followed
  Instant,    // an operation that writes only its Enter
  Unclosed,   // a caller's Exit came before its own
  FileEnded,  // the file ended while it was open
  GivenUp,    // its thread went past the threads or open calls that are kept; see Timeline
  ExitOnly,   // an Exit without an Enter before it in the file
};

struct Call {
  const Operation* operation = nullptr;
  const Operation* caller = nullptr;  // the operation it ran inside on its thread, if any
  std::int32_t thread = 0;
  bool entered = false;  // an Enter record opened it
  Millis begin = 0;
  Millis end = 0;
  Position enterAt;  // when entered
  Position endAt;    // the record that ended it; for FileEnded the thread's last record
  CallEnd how = CallEnd::Exit;
  std::string_view failure;  // for Failure: its message, valid during the callback
};

// A record of the library that is neither an Enter nor an Exit, once its meaning is known: a failure
// ends its call, a note is followed by more records of the same call.
struct Message {
  const Operation* operation = nullptr;
  std::int32_t thread = 0;
  Millis time = 0;
  Position at;
  std::string_view text;  // valid during the callback
  bool failure = false;
};

class TimelineListener {
 public:
  virtual ~TimelineListener() = default;
  virtual void fileStarted(std::uint32_t /*file*/) {}
  // Every record, in file order; a record is reported before the calls that it ends.
  virtual void recordRead(const Record& /*record*/, const Classification& /*what*/, Position /*at*/) {}
  virtual void callEnded(const Call& /*call*/) {}
  // Reported once the next record of its thread, or the end of the file, has told what it was.
  virtual void messageRead(const Message& /*message*/) {}
  // A line that holds no whole record.
  virtual void lineRejected(Position /*at*/, LineStatus /*status*/) {}
  virtual void fileEnded(std::uint32_t /*file*/) {}
};

// The times that it reports run across a clock set forward (the skipped hour of a spring change):
// records after such a step are reported moved back by it, so that the step is no gap, as ClockSteps
// tells it from the records' order. A clock set back is reported as the log shows it.
//
// Its memory is bounded: it keeps the open calls of at most kThreadsKept threads and kOpenCallsKept
// calls in all. Beyond, the threads whose last record is oldest are given up: their open calls end
// as GivenUp at their last record, and an Exit of theirs that comes later counts as ExitOnly.
class Timeline {
 public:
  static constexpr std::size_t kThreadsKept = 16384;
  static constexpr std::size_t kOpenCallsKept = 65536;
  // A failure's text is kept up to this many bytes while the next record decides what it was.
  static constexpr std::size_t kFailureKept = 256;

  explicit Timeline(TimelineListener& target) : listener(target) {}

  void startFile(std::uint32_t file);
  void add(const Record& record, const Classification& what, Position at);
  void reject(Position at, LineStatus status) { listener.lineRejected(at, status); }
  // Threads given up so far, and the open calls that they had.
  std::uint64_t threadsGivenUp() const { return givenUpThreads; }
  std::uint64_t callsGivenUp() const { return givenUpCalls; }
  // Ends every call still open; threads start afresh in the next file.
  void endFile();

 private:
  struct Frame {
    const Operation* operation;
    Millis begin;
    Position enterAt;
    bool failed;  // a failure record came; it ends the call unless a record of its own follows
    std::string failure;
    Millis failureTime;
    Position failureAt;
  };
  struct Thread {
    std::vector<Frame> stack;
    Millis lastTime = 0;
    Position lastAt;
  };

  void apply(const Record& record, const Classification& what, Position at);
  void keepInBounds(std::int32_t current);
  void endTop(std::int32_t thread, Thread& state, CallEnd how, Millis time, Position at);
  void report(const Operation* operation, const Operation* caller, std::int32_t thread, bool entered,
              Millis begin, Millis end, Position enterAt, Position endAt, CallEnd how,
              std::string_view failure);

  TimelineListener& listener;
  ClockSteps clock;  // of the current file
  std::uint32_t file = 0;
  std::unordered_map<std::int32_t, Thread> threads;
  std::size_t openCalls = 0;  // in all threads
  std::uint64_t givenUpThreads = 0;
  std::uint64_t givenUpCalls = 0;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TIMELINE_H
