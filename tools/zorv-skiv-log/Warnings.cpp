#include "Warnings.h"

#include <algorithm>
#include <cstdint>

#include "LibraryRecords.h"
#include "SummaryText.h"
#include "Text.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using Path = TallyCounts::Path;
using PathStats = TallyCounts::PathStats;
using Found = std::vector<Warning>;

// What a frame call may take at the frame rate of a video call.
constexpr int kBudgetFps = 30;
constexpr double kFrameBudgetMillis = 1000.0 / kBudgetFps;

unsigned long long count(std::uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// "1 capture frame", "3 render frames".
std::string framesOf(std::uint64_t frames, Path which) {
  return format("%llu %s %s", count(frames), pathName(which), frames == 1 ? "frame" : "frames");
}

// ----- Rules of one frame path, run for the capture path, then the render path -------------------

// Frames arrived while their path was off: it was never enabled, never switched on, or the engine ran
// before it was.
void framesWhileDisabled(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  if (path.disabled > 0 && path.passed == 0) {
    found.push_back(Warning{
        WarningKind::FramesWhileDisabled, path.firstDisabledTime, path.firstDisabledAt,
        path.enableCalls == 0
            ? format("%s arrived while the path was disabled, and %s was never called",
                     framesOf(path.disabled, which).c_str(), enableName(which))
            : format("%s arrived while the path was disabled: %s was called %s, but never switched it on",
                     framesOf(path.disabled, which).c_str(), enableName(which),
                     plural(path.enableCalls, "time").c_str())});
  } else if (path.disabledBeforePassing > 0) {
    found.push_back(Warning{
        WarningKind::FramesWhileDisabled, path.firstDisabledTime, path.firstDisabledAt,
        format("%s arrived while the path was still disabled, before the first "
               "passed at %s (%s): the engine ran before %s(true)",
               framesOf(path.disabledBeforePassing, which).c_str(), formatTime(path.firstPassedTime).c_str(),
               counts.where(path.firstPassedAt).c_str(), enableName(which))});
  }
}

// A path that was on, but that no set...Plugins call gave a plugin.
void pathWithoutPlugins(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  const bool switchedOn =
      path.passed > 0 || std::any_of(path.switches.begin(), path.switches.end(),
                                     [](const PathStats::Switch& s) { return s.value != 0; });
  if (path.setPluginCalls != 0 || !(path.passed > 0 || (path.enableCalls > 0 && switchedOn))) {
    return;
  }
  const bool byCall =
      !path.switches.empty() && (path.passed == 0 || path.switches.front().at < path.firstPassedAt);
  found.push_back(
      Warning{WarningKind::PathWithoutPlugins, byCall ? path.switches.front().time : path.firstPassedTime,
              byCall ? path.switches.front().at : path.firstPassedAt,
              format("the %s path was enabled, but %s was never called: its frames reach no plugin",
                     pathName(which), pluginsName(which))});
}

// The path's frames stopped before the end of the log while it stayed enabled.
void framesStoppedAtEnd(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  if (path.flowing && counts.lastTime - path.lastPassedTime > stallThreshold(path)) {
    if (slowCallFills(counts, path, counts.lastTime)) {
      const bool told = counts.lastSlowCall.told ||
                        std::any_of(found.begin(), found.end(),
                                    [](const Warning& w) { return w.kind == WarningKind::SlowFrameCall; });
      if (!told) {
        found.push_back(slowFrameCall(counts.lastSlowCall));
      }
      return;
    }
    found.push_back(
        Warning{WarningKind::FramesStopped, path.lastPassedTime, path.lastPassedAt,
                format("%s frames stopped for %s while the path stayed enabled, up to the end of "
                       "the log at %s",
                       pathName(which), formatDuration(counts.lastTime - path.lastPassedTime).c_str(),
                       formatTime(counts.lastTime).c_str())});
  }
}

// The path's frames went on to the end of the log, but some of its threads' had stopped.
void threadFramesStoppedAtEnd(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  if (path.flowing && counts.lastTime - path.lastPassedTime <= stallThreshold(path)) {
    const std::vector<Warning> threads =
        threadFramesStopped(which, path, counts.lastTime,
                            format("up to the end of the log at %s", formatTime(counts.lastTime).c_str()));
    found.insert(found.end(), threads.begin(), threads.end());
  }
}

// set...Plugins went through while the path was on, told once with the number of such calls.
void pluginsSetWhileEnabled(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  if (path.setCallsWhileEnabled == 0) {
    return;
  }
  found.push_back(Warning{
      WarningKind::PluginsSetWhileEnabled, path.firstSetWhileEnabledTime, path.firstSetWhileEnabledAt,
      format("%s was called while the %s path was enabled (%s): the handler list changed under frames "
             "in flight; disable the path and let its frames finish first",
             pluginsName(which), pathName(which), plural(path.setCallsWhileEnabled, "call").c_str())});
}

// ----- Rules of one plugin registration ---------------------------------------------------------

void duplicatePluginName(const PluginRegistration& registration, Found& found) {
  if (registration.outcome == PluginOutcome::Duplicate) {
    found.push_back(
        Warning{WarningKind::DuplicatePluginName, registration.time, registration.at,
                format("addPlugin #%llu was refused: its name is registered already, so its factory "
                       "never ran",
                       count(registration.number))});
  }
}

void nullPluginFactory(const PluginRegistration& registration, Found& found) {
  if (registration.outcome == PluginOutcome::NullFactory) {
    found.push_back(Warning{WarningKind::NullPluginFactory, registration.time, registration.at,
                            format("addPlugin #%llu was refused: the plugin's factory returned null",
                                   count(registration.number))});
  }
}

// Any other refusal; one after release is told by the call-after-release warning instead.
void refusedPlugin(const PluginRegistration& registration, Found& found) {
  if (registration.outcome == PluginOutcome::Refused && !registration.afterRelease) {
    found.push_back(Warning{WarningKind::OtherFailure, registration.time, registration.at,
                            format("addPlugin #%llu was refused: %s", count(registration.number),
                                   printable(registration.message).c_str())});
  }
}

// ----- Rules of one kind of failure record ------------------------------------------------------

std::string timesSuffix(const TallyCounts::FailureStats& failure) {
  return failure.count > 1 ? format(" (%llu times)", count(failure.count)) : "";
}

void handlerFault(const TallyCounts::FailureStats& failure, Found& found) {
  if (isHandlerFault(failure.message)) {
    found.push_back(
        Warning{WarningKind::HandlerFault, failure.time, failure.at,
                format("%s%s", printable(failure.message).c_str(), timesSuffix(failure).c_str())});
  }
}

void otherFailure(const TallyCounts::FailureStats& failure, Found& found) {
  if (!isHandlerFault(failure.message)) {
    found.push_back(Warning{WarningKind::OtherFailure, failure.time, failure.at,
                            format("%s failed: %s%s", failure.operation->name.c_str(),
                                   printable(failure.message).c_str(), timesSuffix(failure).c_str())});
  }
}

// ----- Rules of the run as a whole --------------------------------------------------------------

// attachToEngine succeeded, but no frame came after it.
void noFrameAfterAttach(const TallyCounts& counts, Found& found) {
  std::uint64_t attachFailures = 0;
  for (const auto& failure : counts.failures) {
    if (failure.first.first->role == Role::AttachToEngine) {
      attachFailures += failure.second.count;
    }
  }
  if (counts.attachCalls > attachFailures && counts.framesAfterAttach == 0) {
    found.push_back(
        Warning{WarningKind::NoFrameAfterAttach, counts.firstAttachTime, counts.firstAttachAt,
                "attachToEngine registered nothing: no frame arrived after it, so the engine had no "
                "frame source (or never delivered a frame)"});
  }
}

// The paths were set up, but the observer never reached the engine.
void neverAttached(const TallyCounts& counts, Found& found) {
  const PathStats& capture = counts.paths[TallyCounts::kCapture];
  const PathStats& render = counts.paths[TallyCounts::kRender];
  const std::uint64_t frames = capture.entered + render.entered;
  if (counts.attachCalls != 0 || frames != 0 || counts.factoryCalls == 0 ||
      capture.enableCalls + render.enableCalls + capture.setPluginCalls + render.setPluginCalls == 0) {
    return;
  }
  const PathStats& first =
      !render.switches.empty() &&
              (capture.switches.empty() || render.switches.front().at < capture.switches.front().at)
          ? render
          : capture;
  const Position at = first.switches.empty() ? counts.lastAt : first.switches.front().at;
  const Millis time = first.switches.empty() ? counts.lastTime : first.switches.front().time;
  found.push_back(
      Warning{WarningKind::NeverAttached, time, at,
              "attachToEngine was never called: the observer never reached the engine, so no frame "
              "arrived"});
}

void refusedRegistrations(const TallyCounts& counts, Found& found) {
  for (const PluginRegistration& registration : counts.registrations) {
    duplicatePluginName(registration, found);
    nullPluginFactory(registration, found);
    refusedPlugin(registration, found);
  }
}

// An operation called after the last manager was released, once for each operation.
void callsAfterRelease(const TallyCounts& counts, Found& found) {
  for (const auto& [operation, after] : counts.afterRelease) {
    found.push_back(Warning{
        WarningKind::CallAfterRelease, after.time, after.at,
        format("%s was called after release (%s)%s", operation->name.c_str(),
               plural(after.count, "time").c_str(),
               isFrame(operation->role) ? ": the engine still delivered frames to the released observer"
                                        : ": the manager's parts are gone, so it did nothing")});
  }
}

void failureRecords(const TallyCounts& counts, Found& found) {
  for (const auto& entry : counts.failures) {
    handlerFault(entry.second, found);
    otherFailure(entry.second, found);
  }
}

// Another copy of the library was loaded when the log opened: records of modules bound to it went to
// that copy's log, which nobody opened.
void otherLibraryCopies(const TallyCounts& counts, Found& found) {
  for (const TallyCounts::OtherCopy& copy : counts.otherCopies) {
    found.push_back(
        Warning{WarningKind::OtherLibraryCopy, copy.time, copy.at,
                format("another copy of the library is loaded, %s: the records of modules bound to "
                       "it are lost; load one copy per process, and build the modules against it",
                       copy.path.c_str())});
  }
}

// A breach of the host's duties that the checked library named, once for each kind.
void hostBreaches(const TallyCounts& counts, Found& found) {
  for (const TallyCounts::HostBreach& breach : counts.hostBreaches) {
    found.push_back(
        Warning{WarningKind::HostBreach, breach.time, breach.at,
                format("the checked library named \"%s\" %s, the first: %s", breach.breach.c_str(),
                       plural(breach.count, "time").c_str(), breach.first.c_str())});
  }
}

// Whether the log, read whole, ends with a manager that was made and never released.
bool endsUnreleased(const TallyCounts& counts) {
  return counts.factoryCalls > 0 && !counts.released && !counts.stillWritten;
}

// The log ends unreleased inside a frame call.
void diedInHandler(const TallyCounts& counts, Found& found) {
  if (!endsUnreleased(counts)) {
    return;
  }
  for (const Path which : {TallyCounts::kCapture, TallyCounts::kRender}) {
    const PathStats& path = counts.paths[which];
    if (path.openAtEnd) {
      found.push_back(
          Warning{WarningKind::DiedInHandler, path.openAtEndTime, path.openAtEndAt,
                  format("the last %s frame never returned: the host died in a handler", pathName(which))});
    }
  }
}

// The log ends unreleased, and not inside a frame call.
void noRelease(const TallyCounts& counts, Found& found) {
  if (endsUnreleased(counts) && !counts.paths[TallyCounts::kCapture].openAtEnd &&
      !counts.paths[TallyCounts::kRender].openAtEnd) {
    found.push_back(Warning{WarningKind::NoRelease, counts.lastTime, counts.lastAt,
                            "the log ends without release: the host stopped or died before it released "
                            "the manager, so the log was never closed"});
  }
}

// A new warning is a kind in Warning.h, a rule above that reads the counts it needs, and a place in one
// of these tables; a count the rule needs and the tally lacks goes into TallyCounts.
using PathRule = void (*)(const TallyCounts&, Path, Found&);
using RunRule = void (*)(const TallyCounts&, Found&);

// The rules in the order they are run; warnings of one line keep this order.
constexpr PathRule kPathRules[] = {framesWhileDisabled, pathWithoutPlugins, framesStoppedAtEnd,
                                   threadFramesStoppedAtEnd, pluginsSetWhileEnabled};
constexpr RunRule kRunRules[] = {noFrameAfterAttach, neverAttached,      refusedRegistrations,
                                 callsAfterRelease,  failureRecords,     diedInHandler,
                                 noRelease,          otherLibraryCopies, hostBreaches};

}  // namespace

std::vector<Warning> findWarnings(const TallyCounts& counts) {
  Found found = counts.foundWhileReading;
  for (const Path which : {TallyCounts::kCapture, TallyCounts::kRender}) {
    for (const PathRule rule : kPathRules) {
      rule(counts, which, found);
    }
  }
  for (const RunRule rule : kRunRules) {
    rule(counts, found);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Warning& a, const Warning& b) { return a.at < b.at; });
  return found;
}

// ----- Found while reading ----------------------------------------------------------------------

Warning pathFramesStopped(Path which, const PathStats& path, Millis time, const std::string& until) {
  return Warning{WarningKind::FramesStopped, path.lastPassedTime, path.lastPassedAt,
                 format("%s frames stopped for %s while the path stayed enabled; %s", pathName(which),
                        formatDuration(time - path.lastPassedTime).c_str(), until.c_str())};
}

std::vector<Warning> threadFramesStopped(Path which, const PathStats& path, Millis time,
                                         const std::string& until) {
  std::vector<Warning> list;
  if (path.threadStretches.size() < 2) {
    return list;  // one thread: the path's own stretch tells
  }
  for (const auto& [thread, stretch] : path.threadStretches) {
    if (time - stretch.last > stallThreshold(stretch.start, stretch.last, stretch.frames)) {
      list.push_back(Warning{WarningKind::FramesStopped, stretch.last, stretch.lastAt,
                             format("%s frames of thread %d stopped for %s while the path stayed enabled and "
                                    "other threads' frames went on; %s",
                                    pathName(which), static_cast<int>(thread),
                                    formatDuration(time - stretch.last).c_str(), until.c_str())});
    }
  }
  return list;
}

bool slowCallFills(const TallyCounts& counts, const PathStats& path, Millis time) {
  const TallyCounts::SlowCall& slow = counts.lastSlowCall;
  return slow.seen && slow.begin >= path.lastPassedTime && slow.begin < time &&
         (slow.end - slow.begin) * 2 >= time - path.lastPassedTime;
}

Warning slowFrameCall(const TallyCounts::SlowCall& call) {
  const Millis length = call.end - call.begin;
  return Warning{WarningKind::SlowFrameCall, call.begin, call.at,
                 format("a %s frame call took %s on thread %d, %.0f times the frame budget of %.1f ms at "
                        "%d fps: its handlers held the frames that came after it",
                        pathName(call.path), formatDuration(length).c_str(), static_cast<int>(call.thread),
                        static_cast<double>(length) / kFrameBudgetMillis, kFrameBudgetMillis, kBudgetFps)};
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
