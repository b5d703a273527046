// Tells a clock that was set back (a daylight saving change, or by hand) from time that runs backwards:
// a step back within one thread by a whole number of quarter hours, at most two hours, is the clock's.
// Times after it are moved on by the step, so that durations count across it. A clock set forward
// shows in the records' order: a record later than every record before it by a whole number of
// quarter hours, at most two hours, and by no more beyond that than the records' own pace explains,
// comes after a skipped stretch of the clock, not after a pause. Times after it are moved back by the
// step, so that the skipped hour of a spring change is no gap.
#ifndef ZORV_SKIV_TOOLS_LOG_CLOCKSTEPS_H
#define ZORV_SKIV_TOOLS_LOG_CLOCKSTEPS_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "LogRecord.h"

namespace zorv {
namespace skiv {
namespace logtool {

// A step of the clock: "1 h", "45 min", "1 h 30 min".
std::string describeStep(Millis step);

class ClockSteps {
 public:
  enum class Order {
    InOrder,     // not before the thread's previous record
    ClockStep,   // the clock was set back by step: a note, not a fault
    SetForward,  // the clock was set forward by step: a note, not a fault
    Backwards,   // earlier than the thread's previous record, and no step of the clock
  };
  struct Reading {
    Order order = Order::InOrder;
    Millis time = 0;  // on a clock that runs on across the steps found so far
    Millis step = 0;  // for ClockStep and SetForward
    // For ClockStep and Backwards: the thread's previous record, as the log shows it; for SetForward,
    // the latest record before it.
    Millis previous = 0;
    std::uint64_t previousLine = 0;
    Millis skipped = 0;  // how far the clock was set forward up to this record, all steps together
  };

  // Reads one record of thread at time, on line of its file, in file order.
  Reading read(std::int32_t thread, Millis time, std::uint64_t line);

 private:
  struct Last {
    Millis time;  // moved on by the steps found before it
    Millis shown;
    std::uint64_t line;
  };
  bool setForward(Reading& reading);

  std::unordered_map<std::int32_t, Last> lastByThread;
  Millis offset = 0;   // the steps found so far
  Millis skipped = 0;  // the steps forward among them
  bool anyRecord = false;
  Last latest{0, 0, 0};  // the latest record of any thread
  Millis lastGap = 0;    // between the last two records, in the file's order
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CLOCKSTEPS_H
