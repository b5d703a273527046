#include "WarningRules.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "LibraryRecords.h"
#include "PrintableText.h"
#include "SummaryText.h"
#include "TallyBounds.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using Path = TallyCounts::Path;
using PathStats = TallyCounts::PathStats;
using Found = std::vector<Warning>;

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

// Whether the checked library named breaches of kind: then it tells them, with the handler or the
// calls at fault, and the rule that reads the production records of the same mistake stays silent.
bool checkedNamed(const TallyCounts& counts, std::string_view kind) {
  return std::any_of(counts.hostBreaches.begin(), counts.hostBreaches.end(),
                     [&](const TallyCounts::HostBreach& breach) { return breach.breach == kind; });
}

// Frame calls that took longer than the frame budget, told once per path with the longest; a single
// one that the slow-call warning names already is not told again.
void overBudgetFrames(const TallyCounts& counts, Path which, Found& found) {
  const TallyCounts::OverBudget& over = counts.overBudget[which];
  if (over.calls == 0 || checkedNamed(counts, "a slow handler")) {
    return;
  }
  const bool toldAsSlow = std::any_of(found.begin(), found.end(), [&](const Warning& w) {
    return w.kind == WarningKind::SlowFrameCall && !(w.at < over.at) && !(over.at < w.at);
  });
  if (toldAsSlow && over.calls == 1) {
    return;
  }
  const std::string longest =
      format("%lld ms on thread %d", static_cast<long long>(over.longest), static_cast<int>(over.thread));
  found.push_back(Warning{
      WarningKind::OverBudgetFrames, over.time, over.at,
      format("%s longer than the frame budget of %.1f ms at %d fps%s%s: its handlers held the engine's "
             "thread, and the frames after it waited; a handler hands slow work to a thread of its own",
             over.calls == 1 ? format("a %s frame call took %s,", pathName(which), longest.c_str()).c_str()
                             : format("%llu %s frame calls took", count(over.calls), pathName(which)).c_str(),
             kFrameBudgetMillis, kBudgetFps, over.calls == 1 ? "" : ", the longest ",
             over.calls == 1 ? "" : longest.c_str())});
}

// set...Plugins went through while the path was on, told once with the number of such calls.
void pluginsSetWhileEnabled(const TallyCounts& counts, Path which, Found& found) {
  const PathStats& path = counts.paths[which];
  if (path.setCallsWhileEnabled.count == 0) {
    return;
  }
  found.push_back(Warning{
      WarningKind::PluginsSetWhileEnabled, path.setCallsWhileEnabled.firstTime,
      path.setCallsWhileEnabled.firstAt,
      format("%s was called while the %s path was enabled (%s): the handler list changed under frames "
             "in flight; disable the path and let its frames finish first",
             pluginsName(which), pathName(which), plural(path.setCallsWhileEnabled.count, "call").c_str())});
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

// A queryInterface's throw names itself; any other failure is named with its operation.
void otherFailure(const TallyCounts::FailureStats& failure, Found& found) {
  if (!isHandlerFault(failure.message)) {
    const std::string operation = isQueryFault(failure.message) ? "" : failure.operation->name + " failed: ";
    found.push_back(Warning{WarningKind::OtherFailure, failure.time, failure.at,
                            format("%s%s%s", operation.c_str(), printable(failure.message).c_str(),
                                   timesSuffix(failure).c_str())});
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
  if (counts.attachCalls.count > attachFailures && counts.framesAfterAttach == 0) {
    found.push_back(
        Warning{WarningKind::NoFrameAfterAttach, counts.attachCalls.firstTime, counts.attachCalls.firstAt,
                "attachToEngine registered nothing: no frame arrived after it, so the engine had no "
                "frame source (or never delivered a frame)"});
  }
}

// The paths were set up, but the observer never reached the engine.
void neverAttached(const TallyCounts& counts, Found& found) {
  const PathStats& capture = counts.paths[TallyCounts::kCapture];
  const PathStats& render = counts.paths[TallyCounts::kRender];
  const std::uint64_t frames = capture.entered + render.entered;
  if (counts.attachCalls.count != 0 || frames != 0 || counts.factoryCalls == 0 ||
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

// A kind's true count: the latest count of each run of each of its sites, summed; 0 for a log that
// holds none.
std::uint64_t trueCount(const TallyCounts& counts, const std::string& breach) {
  std::uint64_t sum = 0;
  for (auto site = counts.breachSiteCounts.lower_bound(std::make_pair(breach, std::string()));
       site != counts.breachSiteCounts.end() && site->first.first == breach; ++site) {
    for (const TallyCounts::CountRun& run : site->second) {
      sum += run.latest;
    }
  }
  return sum;
}

// A breach of the host's duties that the checked library named, once for each kind, with its true
// count where the log holds one, else the highest count that its records gave.
void hostBreaches(const TallyCounts& counts, Found& found) {
  for (const TallyCounts::HostBreach& breach : counts.hostBreaches) {
    const std::uint64_t all = trueCount(counts, breach.breach);
    found.push_back(
        Warning{WarningKind::HostBreach, breach.time, breach.at,
                format("the checked library named \"%s\" %s, the first: %s", breach.breach.c_str(),
                       plural(all > 0 ? all : breach.count, "time").c_str(), breach.first.c_str())});
  }
}

// Release or the manager's deletion while frames still arrived.
void teardownUnderFrames(const TallyCounts& counts, Found& found) {
  const TallyCounts::UnderFrames& under = counts.underFrames;
  if (!under.seen || checkedNamed(counts, "teardown under a frame in flight")) {
    return;
  }
  found.push_back(Warning{
      WarningKind::TeardownUnderFrames, under.teardownTime, under.teardownAt,
      format("%s on thread %d came while the engine still delivered frames: a %s frame of thread %d ran "
             "at %s (%s) inside it, %s of other threads in all%s; it destroys the observer that those "
             "frames run in: stop the engine's frames first, then release",
             under.operation.c_str(), static_cast<int>(under.teardownThread), pathName(under.path),
             static_cast<int>(under.frameThread), formatTime(under.frameTime).c_str(),
             counts.where(under.frameAt).c_str(), plural(under.frames, "frame").c_str(),
             under.endedInside ? ", and the log ends inside it" : "")});
}

// Host calls on the manager that ran at once on two threads.
void overlappingHostCalls(const TallyCounts& counts, Found& found) {
  if (counts.overlaps.count == 0 || checkedNamed(counts, "two host calls at once")) {
    return;
  }
  found.push_back(
      Warning{WarningKind::OverlappingHostCalls, counts.overlaps.time, counts.overlaps.at,
              format("host calls ran at once on two threads: %s (%s); the host makes its "
                     "calls on the manager one at a time",
                     counts.overlaps.text.c_str(), plural(counts.overlaps.count, "time").c_str())});
}

// A handler, or other plugin code, deleted the manager: the library put the deletion off.
void deletedFromPluginCode(const TallyCounts& counts, Found& found) {
  const TallyCounts::DeferredDeletion& deletion = counts.deferredDeletion;
  if (deletion.count == 0) {
    return;
  }
  const std::string times = deletion.count > 1 ? format(" (%s)", plural(deletion.count, "time").c_str()) : "";
  found.push_back(Warning{
      WarningKind::DeletedFromPluginCode, deletion.time, deletion.at,
      deletion.fromHandler
          ? format("a %s handler deleted the manager during a frame on thread %d%s: the library put off "
                   "destroying the observer and the plugins until that frame's handlers had returned; a "
                   "handler must not delete the manager: the host releases or deletes it on its own "
                   "thread once the engine has stopped delivering frames",
                   pathName(deletion.path), static_cast<int>(deletion.thread), times.c_str())
          : format("plugin code that the library was running (a plugin's factory, queryInterface or "
                   "destructor) deleted the manager on thread %d%s: the library put off destroying the "
                   "container until that call had returned; plugin code must not delete the manager",
                   static_cast<int>(deletion.thread), times.c_str())});
}

// attachToEngine again for a manager already attached.
void secondAttach(const TallyCounts& counts, Found& found) {
  if (counts.secondAttaches.count == 0 || checkedNamed(counts, "a second attach")) {
    return;
  }
  found.push_back(Warning{
      WarningKind::SecondAttach, counts.secondAttaches.firstTime, counts.secondAttaches.firstAt,
      format("attachToEngine was called again for a manager already attached at %s (%llu calls in all): "
             "the manager registers its observer with the engine on every call, so an engine that keeps a "
             "list delivers each frame to the plugins once per attach; attach once",
             counts.where(counts.attachBeforeSecondAt).c_str(), count(counts.secondAttaches.count + 1))});
}

// Whether the log, read whole, ends with a manager that was made and neither released nor deleted.
bool endsUnreleased(const TallyCounts& counts) {
  return counts.factoryCalls > 0 && counts.liveManagers > 0 && !counts.released && !counts.stillWritten;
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
      !counts.paths[TallyCounts::kRender].openAtEnd && !counts.underFrames.endedInside) {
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
constexpr PathRule kPathRules[] = {framesWhileDisabled,      pathWithoutPlugins,     framesStoppedAtEnd,
                                   threadFramesStoppedAtEnd, pluginsSetWhileEnabled, overBudgetFrames};
constexpr RunRule kRunRules[] = {noFrameAfterAttach,  neverAttached,        refusedRegistrations,
                                 callsAfterRelease,   failureRecords,       diedInHandler,
                                 noRelease,           otherLibraryCopies,   hostBreaches,
                                 teardownUnderFrames, overlappingHostCalls, deletedFromPluginCode,
                                 secondAttach};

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
