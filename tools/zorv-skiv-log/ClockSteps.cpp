#include "ClockSteps.h"

#include <algorithm>

#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr Millis kQuarterHour = 15 * 60 * 1000;
constexpr Millis kLongestStep = 8 * kQuarterHour;
// The time a thread may spend between its last record before a step and its first after it.
constexpr Millis kTimeAcrossStep = 60 * 1000;
// Beyond a whole step forward, the time that the records' pace explains: this many of the gaps
// between records before it, and at least a second, at most kTimeAcrossStep. A pause of an hour that
// is no change of the clock lands this close to a quarter hour about once in a thousand.
constexpr Millis kGapsAcrossStep = 16;
constexpr Millis kLeastAcrossStep = 1000;
// The last record of this many threads is kept; beyond, the memory starts afresh, so that a log of
// countless short-lived threads stays in bounds, at the price of a backwards step going unseen.
constexpr std::size_t kThreadsKept = 65536;

}  // namespace

std::string describeStep(Millis step) {
  const long long minutes = static_cast<long long>(step / 60000);
  if (minutes % 60 == 0) {
    return format("%lld h", minutes / 60);
  }
  return minutes < 60 ? format("%lld min", minutes) : format("%lld h %lld min", minutes / 60, minutes % 60);
}

bool ClockSteps::setForward(Reading& reading) {
  const Millis ahead = reading.time - latest.time;
  const Millis step = ahead / kQuarterHour * kQuarterHour;
  const Millis across = std::min(kTimeAcrossStep, std::max(kLeastAcrossStep, kGapsAcrossStep * lastGap));
  if (step == 0 || step > kLongestStep || ahead - step > across) {
    return false;
  }
  reading.order = Order::SetForward;
  reading.step = step;
  reading.previous = latest.shown;
  reading.previousLine = latest.line;
  offset -= step;
  skipped += step;
  reading.time -= step;
  return true;
}

ClockSteps::Reading ClockSteps::read(std::int32_t thread, Millis time, std::uint64_t line) {
  Reading reading;
  reading.time = time + offset;
  if (anyRecord && reading.time > latest.time) {
    setForward(reading);
  }
  auto last = lastByThread.find(thread);
  if (last != lastByThread.end() && reading.time < last->second.time) {
    reading.previous = last->second.shown;
    reading.previousLine = last->second.line;
    const Millis back = last->second.time - reading.time;
    const Millis step = (back + kQuarterHour - 1) / kQuarterHour * kQuarterHour;
    if (step <= kLongestStep && step - back <= kTimeAcrossStep) {
      reading.order = Order::ClockStep;
      reading.step = step;
      offset += step;
      reading.time += step;
    } else {
      reading.order = Order::Backwards;
    }
  }
  if (last == lastByThread.end()) {
    if (lastByThread.size() >= kThreadsKept) {
      lastByThread.clear();
    }
    last = lastByThread.emplace(thread, Last{0, 0, 0}).first;
  }
  last->second = Last{reading.time, time, line};
  if (!anyRecord || reading.time >= latest.time) {
    lastGap = anyRecord ? reading.time - latest.time : 0;
    latest = Last{reading.time, time, line};
  }
  anyRecord = true;
  reading.skipped = skipped;
  return reading;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
