// Tells a clock that was set back (a daylight saving change, or by hand) from time that runs backwards:
// a step back within one thread by a whole number of quarter hours, at most two hours, is the clock's.
// Times after it are moved on by the step, so that durations count across it.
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
    InOrder,    // not before the thread's previous record
    ClockStep,  // the clock was set back by step: a note, not a fault
    Backwards,  // earlier than the thread's previous record, and no step of the clock
  };
  struct Reading {
    Order order = Order::InOrder;
    Millis time = 0;      // on a clock that runs on across the steps found so far
    Millis step = 0;      // for ClockStep
    Millis previous = 0;  // for ClockStep and Backwards: the thread's previous record, as the log shows it
    std::uint64_t previousLine = 0;
  };

  // Reads one record of thread at time, on line of its file, in file order.
  Reading read(std::int32_t thread, Millis time, std::uint64_t line);

 private:
  struct Last {
    Millis time;  // moved on by the steps found before it
    Millis shown;
    std::uint64_t line;
  };
  std::unordered_map<std::int32_t, Last> lastByThread;
  Millis offset = 0;  // the steps found so far
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CLOCKSTEPS_H
