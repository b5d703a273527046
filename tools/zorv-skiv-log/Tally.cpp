/*
 * Counts a log while it is read, in one pass, into the fields that the warnings and renderers read
 * later. Records arrive through recordRead(), which sorts them by tag and origin and follows
 * switches, managers and releases; calls arrive through callEnded() once their outcome is known,
 * and frames go on to the path counts. Both sides share each path's state, which a switch makes
 * unknown and the next frame settles. Passed frames form stretches, and a stretch that breaks off
 * too long before its end gives a warning at once. Tables are bounded, with separate counters for
 * what no longer fits.
 */
#include "Tally.h"

#include <algorithm>
#include <string_view>

#include "PrintableText.h"
#include "TallyBounds.h"
#include "WarningRules.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Frames have stopped when a gap is longer than this and five times the mean interval.
constexpr Millis kShortestStall = 1000;

}  // namespace

bool isFrame(Role role) {
  return role == Role::CaptureFrame || role == Role::RenderFrame;
}

// Every role outside the three capture ones gives kRender, so ask only for roles that belong to a
// path.
TallyCounts::Path pathOf(Role role) {
  return role == Role::CaptureFrame || role == Role::EnableCapture || role == Role::SetCapturePlugins
             ? TallyCounts::kCapture
             : TallyCounts::kRender;
}

// Frames that began make one interval fewer than their number, and a single frame has no mean.
// Five frames over 2000 ms have a mean of 500 and a threshold of 2500; 31 frames over 1000 ms have
// a mean of 33, five times which is 165, so the floor of 1000 holds.
Millis stallThreshold(Millis start, Millis last, std::uint64_t frames) {
  const Millis mean = frames >= 2 ? (last - start) / static_cast<Millis>(frames - 1) : 0;
  return std::max(kShortestStall, 5 * mean);
}

// Takes the current stretch alone, so that earlier pauses don't raise the mean.
Millis stallThreshold(const TallyCounts::PathStats& path) {
  return stallThreshold(path.stretchStart, path.lastPassedTime, path.stretchFrames);
}

// fileNames is moved from first, so the sizes come from files, which has to be declared before the
// vectors that use it.
TallyCounts::TallyCounts(std::vector<std::string> fileNames)
    : files(std::move(fileNames)),
      fileRecords(files.size(), 0),
      fileFirst(files.size(), 0),
      fileLast(files.size(), 0),
      fileLastShown(files.size(), 0) {}

std::string TallyCounts::where(Position at) const {
  if (files.size() <= 1) {
    return "line " + std::to_string(at.line);
  }
  std::string name = at.file < files.size() ? files[at.file] : std::string("?");
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  return printable(name) + ":" + std::to_string(at.line);
}

// A new file starts with fresh clock readings, so that its first record is not taken for a step
// back when it is older than the last file's end.
void Tally::fileStarted(std::uint32_t /*file*/) {
  innerOutcome.clear();
  clock = ClockSteps();
  paths[kCapture].openAtEnd = paths[kRender].openAtEnd = false;  // only how the last file ends counts
}

// An overlong line leaves torn + invalid at zero, so a position stored for it is overwritten by
// the first torn or invalid line, which is the one the summary names.
void Tally::lineRejected(Position at, LineStatus status) {
  if (torn + invalid == 0) {
    firstBadLine = at;
  }
  ++(status == LineStatus::Torn ? torn : status == LineStatus::Overlong ? overlong : invalid);
}

// ----- Records ----------------------------------------------------------------------------------

void Tally::recordRead(const Record& record, const Classification& what, Position at) {
  ++recordCount;
  countFile(record, at);
  // The chart starts at the whole second at or before the first record. The second modulo keeps
  // that true below zero: 12345 gives 12000, and -1 gives -1000, where a plain remainder would
  // give 0.
  if (!anyRecord) {
    anyRecord = true;
    firstTime = lastTime = record.time;
    chartStart = record.time - ((record.time % 1000) + 1000) % 1000;
  }
  lastTime = std::max(lastTime, record.time);
  lastAt = at;
  allThreads.add(record.thread);

  // The checker's records return before any operation is counted. callEnded() compares a failed
  // call with this position to leave the same record out there too.
  if (record.tag == kCheckTag) {
    lastCheckRecordAt = at;
    countHostBreach(record, at);
    return;
  }
  if (what.origin == Origin::OtherModule) {
    countOtherModule(record, at);
    return;
  }
  if (what.origin == Origin::Library && record.message.substr(0, kOtherCopy.size()) == kOtherCopy) {
    countOtherCopy(record, at);
    return;
  }
  // The counter rises only for records of another build, since && stops before it otherwise; the
  // site is taken from the first.
  if (what.origin == Origin::OtherBuild && otherBuild++ == 0) {
    firstOtherBuildAt = at;
    firstOtherBuildSite = std::string(record.file) + ":" + std::to_string(record.line);
  }

  // From here on what.operation is dereferenced, so each classification that gets this far must
  // name one. The lookup makes the entry before its order is set: the first operation gets 1, and
  // 0 means not yet ordered.
  OperationStats& stats = operations[what.operation];
  if (stats.order == 0) {
    stats.order = operations.size();  // the table lists operations in the order they first wrote
  }
  countAfterRelease(record, what, at);
  const Role role = what.operation->role;
  if (what.kind == RecordKind::Enter) {
    hostCallEntered(record, what, at);
    countEnter(record, role, at);
    if (role == Role::Release || role == Role::ManagerDestructor) {
      teardownEntered(record, what.operation, at);
    }
  } else if (what.kind == RecordKind::Exit && role == Role::Release && !released) {
    // Skipped once released is set, so that a second release doesn't move the recorded time and
    // place of the first.
    countReleaseExit(record, at);
  } else if (what.kind == RecordKind::Exit && role == Role::ManagerDestructor) {
    managerEnded();  // deleted instead of released: the log stays open, and the manager is gone
  }
}

// Each file's records, its first and last time, and the clock's steps back.
void Tally::countFile(const Record& record, Position at) {
  if (at.file >= fileRecords.size()) {
    return;
  }
  if (fileRecords[at.file]++ == 0) {
    fileFirst[at.file] = fileLast[at.file] = fileLastShown[at.file] = record.time;
  }
  const ClockSteps::Reading reading = clock.read(record.thread, record.time, at.line);
  if (reading.order == ClockSteps::Order::ClockStep && clockSteps++ == 0) {
    firstStep = reading.step;
    firstStepAt = at;
  }
  // Compared by the reading's time, which the duration uses, and stored with the time as logged
  // for display. Of equal times the later record wins.
  if (reading.time >= fileLast[at.file]) {
    fileLast[at.file] = reading.time;
    fileLastShown[at.file] = record.time;
  }
}

// Tags that agree in their first kTextKept bytes count as one. When the table is full, known tags
// go on counting and new ones go to otherTagRecords together.
void Tally::countOtherModule(const Record& record, Position at) {
  const std::string_view kept = record.tag.substr(0, kTextKept);
  auto tag = tags.find(kept);
  if (tag == tags.end() && tags.size() < kTagLimit) {
    tag = tags.emplace(std::string(kept), TagStats{0, at}).first;
  }
  ++(tag == tags.end() ? otherTagRecords : tag->second.count);
}

// Exits are left out, since such a call may have begun before the release. A factory call, another
// release or a new manager's constructor may rightly follow a release.
void Tally::countAfterRelease(const Record& record, const Classification& what, Position at) {
  const Role role = what.operation->role;
  if (released && what.kind != RecordKind::Exit && role != Role::Factory && role != Role::Release &&
      role != Role::ManagerConstructor) {
    AfterRelease& after = afterRelease[what.operation];
    if (after.count++ == 0) {
      after.time = record.time;
      after.at = at;
      after.order = afterRelease.size();
    }
  }
}

void Tally::countEnter(const Record& record, Role role, Position at) {
  switch (role) {
    case Role::EnableCapture:
    case Role::EnableRender: {
      PathStats& path = paths[pathOf(role)];
      ++path.enableCalls;
      // Unknown until a frame that entered after this call shows whether it switched the path.
      path.state = -1;
      path.lastEnableAt = at;
      path.setCallsWhileUnknown = {};  // set calls before this switch stay untold
      // Only the list is bounded; enableCalls goes on counting.
      if (path.switches.size() < kSwitchLimit) {
        path.switches.push_back(PathStats::Switch{record.time, at, -1});
      }
      endStretch(pathOf(role), role == Role::EnableCapture ? "enableCapture" : "enableRender", record.time,
                 at);
      break;
    }
    case Role::SetCapturePlugins:
    case Role::SetRenderPlugins:
      ++paths[pathOf(role)].setPluginCalls;  // whether it is told while enabled waits for its end
      break;
    case Role::AttachToEngine:
      attachCalls.add(record.time, at);
      break;
    case Role::CaptureFrame:
    case Role::RenderFrame:
      frameEntered(record, pathOf(role), at);
      break;
    // The end of a manager ends the stretches of both paths, so a silence after it is not taken
    // for a stall, but one before it still is.
    case Role::Release:
    case Role::ManagerDestructor: {
      const char* const until = role == Role::Release ? "release" : "the manager's deletion";
      endStretch(kCapture, until, record.time, at);
      endStretch(kRender, until, record.time, at);
      break;
    }
    case Role::ManagerConstructor:
      ++liveManagers;
      released = false;
      paths[kCapture].state = paths[kRender].state = 0;  // a new manager starts with both paths off
      break;
    default:
      break;
  }
}

// With two managers live, the release of one leaves released false, and calls on the other are not
// counted as made after release.
void Tally::countReleaseExit(const Record& record, Position at) {
  managerEnded();
  released = liveManagers == 0;
  if (released) {  // the last manager that the log saw built
    releasedTime = record.time;
    releasedAt = at;
  }
}

// ----- Warnings found while reading -------------------------------------------------------------

void Tally::warnWhileReading(Warning warning) {
  if (foundWhileReading.size() >= kFoundLimit) {
    ++foundBeyondBound;
    return;
  }
  foundWhileReading.push_back(std::move(warning));
}

// Settles the set calls that waited for the path's state: on, they count as made while enabled;
// off, they are dropped. Clearing them in both cases keeps a call from being counted twice.
void Tally::pathStateKnown(Path which, int state) {
  PathStats& path = paths[which];
  path.state = state;
  if (state == 1 && path.setCallsWhileUnknown.count > 0) {
    path.setCallsWhileEnabled.add(path.setCallsWhileUnknown);
  }
  path.setCallsWhileUnknown = {};
}

// A set...Plugins call that the library refused left the handler list as it was: only one that went
// through, on a path that was on or may have been, can have changed it under frames in flight. While
// several managers live (processes that share the file), another's frames would be taken for its own.
void Tally::countSetPlugins(Path which, const Call& call) {
  PathStats& path = paths[which];
  if (call.how == CallEnd::Failure || path.state == 0 || liveManagers > 1) {
    return;
  }
  path.setCallsWhileUnknown.add(call.entered ? call.begin : call.end,
                                call.entered ? call.enterAt : call.endAt);
  // The path is already known to be on, so the call is settled now; otherwise it waits for the
  // next frame's outcome.
  if (path.state == 1) {
    pathStateKnown(which, 1);
  }
}

// When one slow frame call explains the gap, that call is named instead of a stopped path, and
// only once, even if later gaps fall back on it.
void Tally::framesStopped(Path which, Millis time, const std::string& then) {
  const PathStats& path = paths[which];
  if (!slowCallFills(counts(), path, time)) {
    warnWhileReading(pathFramesStopped(which, path, time, then));
  } else if (!lastSlowCall.told) {
    lastSlowCall.told = true;
    warnWhileReading(slowFrameCall(lastSlowCall));
  }
}

// Judges the gap between the last passed frame and the event that ends the stretch. Beyond the
// threshold the whole path stopped; within it, single threads may have stopped while others went
// on. Does no judging when no stretch is flowing, so a release right after a switch doesn't warn
// again. The thread stretches are cleared last because the check reads them.
void Tally::endStretch(Path which, const char* until, Millis time, Position at) {
  PathStats& path = paths[which];
  const std::string then =
      format("then came %s at %s (%s)", until, formatTime(time).c_str(), where(at).c_str());
  if (path.flowing && time - path.lastPassedTime > stallThreshold(path)) {
    framesStopped(which, time, then);
  } else if (path.flowing) {
    for (Warning& warning : threadFramesStopped(which, path, time, then)) {
      warnWhileReading(std::move(warning));
    }
  }
  path.flowing = false;
  path.threadStretches.clear();
}

// ----- Calls ------------------------------------------------------------------------------------

void Tally::callEnded(const Call& call) {
  if (!call.entered && call.how == CallEnd::Failure && call.endAt.line != 0 &&
      !(call.endAt < lastCheckRecordAt) && !(lastCheckRecordAt < call.endAt)) {
    return;  // the checker's record, told with the breaches, in a table that holds the checker's sites
  }
  if (call.how == CallEnd::GivenUp) {
    ++callsGivenUp;
  }
  OperationStats& stats = operations[call.operation];
  ++stats.calls;
  stats.threads.add(call.thread);
  // A frame that found its path disabled is an expected outcome, so it stays out of the failures.
  if (call.how == CallEnd::Failure) {
    ++(isFrame(call.operation->role) ? stats.disabled : stats.failures);
  }
  // A duration needs both ends; calls without a recorded entry, or that failed or never ended, are
  // not timed.
  if (call.entered && call.how == CallEnd::Exit) {
    ++stats.timed;
    stats.totalTime += call.end - call.begin;
    stats.maxTime = std::max(stats.maxTime, call.end - call.begin);
  }

  hostCallEnded(call);
  const Role role = call.operation->role;
  // Cases that break go on to countFailure(); those that return have their failures told
  // elsewhere, and would be counted twice if they went on.
  switch (role) {
    case Role::CaptureFrame:
    case Role::RenderFrame:
      frameEnded(call);
      countFrame(pathOf(role), call);
      return;  // a frame that found its path disabled is no failure
    case Role::Release:
    case Role::ManagerDestructor:
      teardownEnded(call);
      break;
    case Role::AttachToEngine:
      attachEnded(call);
      break;
    case Role::Factory:
      ++factoryCalls;
      break;
    case Role::ContainerAddPlugin:
      countAddPlugin(call);
      return;  // a refusal is told with its registration
    case Role::ManagerAddPlugin:
      countManagerAddPlugin(call);
      return;
    case Role::SetCapturePlugins:
    case Role::SetRenderPlugins:
      countSetPlugins(pathOf(role), call);
      break;
    default:
      break;
  }
  countFailure(call);
}

// A failure that no warning of its own names, kept by operation and text up to a bound.
void Tally::countFailure(const Call& call) {
  // countDeferredDeletion() stands last so that it runs only for a failure that nothing before it
  // has claimed.
  if (call.how != CallEnd::Failure || (released && afterRelease.count(call.operation) != 0) ||
      call.failure.substr(0, kOtherCopy.size()) == kOtherCopy ||
      countDeferredDeletion(call)) {  // a warning of its own
    return;
  }
  const auto key = std::make_pair(call.operation, std::string(call.failure.substr(0, kTextKept)));
  auto found = failures.find(key);
  if (found == failures.end() && failures.size() < kFailureLimit) {
    found = failures.emplace(key, FailureStats{call.operation, key.second, 0, call.end, call.endAt}).first;
  }
  ++(found != failures.end() ? found->second.count : failuresBeyondBound);
}

// ----- Frames -----------------------------------------------------------------------------------

void Tally::countFrame(Path which, const Call& call) {
  PathStats& path = paths[which];
  const Position at = call.entered ? call.enterAt : call.endAt;
  if (call.entered) {
    ++path.entered;
    path.threads.add(call.thread);
    // A frame from before the chart's start, as after a clock set back, would turn into a huge
    // index once cast, so it is left out. With a start of 12000, a frame at 14250 falls in second
    // 2 and the vector grows to 3 entries, with zeros for seconds without frames.
    if (call.begin >= chartStart) {
      const auto second = static_cast<std::size_t>((call.begin - chartStart) / 1000);
      if (second < kChartSecondsLimit) {
        if (path.perSecond.size() <= second) {
          path.perSecond.resize(second + 1, 0);
        }
        ++path.perSecond[second];
      } else {
        ++framesBeyondChart;
      }
    }
    if (attachCalls.count > 0 && attachCalls.firstAt < call.enterAt) {
      ++framesAfterAttach;
    }
  }
  // The outcome tells how the enable call before the frame had switched the path.
  int value = -1;
  // Calls given up or cut off by the end of the file keep -1: they tell nothing of the path's
  // state and count neither as passed nor as disabled.
  if (call.how == CallEnd::Exit) {
    value = 1;
  } else if (call.how == CallEnd::Failure) {
    value = 0;
  }
  if (value >= 0 && path.lastEnableAt < at) {
    pathStateKnown(which, value);  // a frame that entered after the last switch shows it
  }
  if (call.how == CallEnd::FileEnded) {
    path.openAtEnd = true;
    path.openAtEndTime = call.begin;
    path.openAtEndAt = call.enterAt;
  }
  if (call.entered && call.how == CallEnd::Exit && call.end - call.begin >= kSlowCallMillis) {
    lastSlowCall = SlowCall{true, false, which, call.begin, call.end, call.thread, call.enterAt};
  }
  if (call.entered && call.how == CallEnd::Exit &&
      static_cast<double>(call.end - call.begin) > kFrameBudgetMillis) {
    OverBudget& over = overBudget[which];
    ++over.calls;
    // The record is rebuilt around the running count. Only a longer call replaces it, so of calls
    // of 20, 35 and 35 ms over the budget, the first of 35 is the one named.
    if (call.end - call.begin > over.longest) {
      over = OverBudget{over.calls, call.end - call.begin, call.begin, call.thread, call.enterAt};
    }
  }
  if (value >= 0) {
    countSwitchOutcome(which, value, at);
  }
  if (value == 1) {
    countPassed(which, call, at);
  } else if (value == 0) {
    countDisabled(which, call, at);
  }
}

// The last switch before the frame, if no frame told its outcome yet, was to value.
void Tally::countSwitchOutcome(Path which, int value, Position at) {
  PathStats& path = paths[which];
  for (auto s = path.switches.rbegin(); s != path.switches.rend(); ++s) {
    if (s->at < at) {
      if (s->value < 0) {
        s->value = value;
      }
      break;
    }
  }
}

void Tally::countPassed(Path which, const Call& call, Position at) {
  PathStats& path = paths[which];
  if (path.passed++ == 0) {
    path.firstPassedTime = call.begin;
    path.firstPassedAt = at;
  }
  // The gap runs from the start of one passed frame to the start of the next, and is tested before
  // lastPassedTime moves on. After a stall a new stretch starts with this frame, so that the gap
  // doesn't enter the next mean.
  if (path.flowing) {
    if (call.begin - path.lastPassedTime > stallThreshold(path)) {
      framesStopped(which, call.begin,
                    format("they came back at %s (%s)", formatTime(call.begin).c_str(), where(at).c_str()));
      path.stretchStart = call.begin;
      path.stretchFrames = 1;
    } else {
      ++path.stretchFrames;
    }
  } else {
    path.flowing = true;
    path.stretchStart = call.begin;
    path.stretchFrames = 1;
  }
  path.lastPassedTime = call.begin;
  path.lastPassedAt = at;
  // Kept per thread so that endStretch() can tell one thread that went quiet while the path as a
  // whole flowed. Threads beyond the limit count for the path only.
  const auto stretch = path.threadStretches.find(call.thread);
  if (stretch != path.threadStretches.end()) {
    stretch->second.last = call.begin;
    stretch->second.lastAt = at;
    ++stretch->second.frames;
  } else if (path.threadStretches.size() < kThreadStretchLimit) {
    path.threadStretches.emplace(call.thread, PathStats::ThreadStretch{call.begin, call.begin, at, 1});
  }
}

void Tally::countDisabled(Path which, const Call& call, Position at) {
  PathStats& path = paths[which];
  if (path.disabled++ == 0) {
    path.firstDisabledTime = call.begin;
    path.firstDisabledAt = at;
  }
  // Counts the disabled frames up to the first that passes, then stays fixed.
  if (path.passed == 0) {
    ++path.disabledBeforePassing;
  }
  // The first disabled frame ends the stretch; those that follow find none flowing and give no
  // further warning.
  endStretch(which, "a frame that found the path disabled", call.begin, at);
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
