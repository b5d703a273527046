#include "Summary.h"

#include <algorithm>
#include <cstdint>

#include "LineSource.h"
#include "Text.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Bounds that keep the summary's memory flat however long the log.
constexpr std::size_t kRegistrationLimit = 500;
constexpr std::size_t kSwitchLimit = 64;
constexpr std::size_t kTagLimit = 256;
// Texts of the log that the summary keeps (tags, failures, refusals) are cut to this many bytes.
constexpr std::size_t kTextKept = 256;
constexpr std::size_t kInnerOutcomesKept = 4096;
constexpr std::size_t kFailureLimit = 1024;
constexpr std::size_t kFoundLimit = 100;
constexpr std::size_t kChartSecondsLimit = 7u * 24u * 3600u;
// Frames have stopped when a gap is longer than this and five times the mean interval.
constexpr Millis kShortestStall = 1000;
constexpr std::size_t kChartRows = 30;
constexpr int kBarWidth = 24;
constexpr std::size_t kSwitchesShown = 6;

const char* pathName(Summary::Path path) {
  return path == Summary::kCapture ? "capture" : "render";
}
const char* enableName(Summary::Path path) {
  return path == Summary::kCapture ? "enableCapture" : "enableRender";
}
const char* pluginsName(Summary::Path path) {
  return path == Summary::kCapture ? "setCapturePlugins" : "setRenderPlugins";
}

std::string plural(std::uint64_t count, const char* noun) {
  return format("%llu %s%s", static_cast<unsigned long long>(count), noun, count == 1 ? "" : "s");
}

bool isFrame(Role role) {
  return role == Role::CaptureFrame || role == Role::RenderFrame;
}

Summary::Path pathOf(Role role) {
  return role == Role::CaptureFrame || role == Role::EnableCapture || role == Role::SetCapturePlugins
             ? Summary::kCapture
             : Summary::kRender;
}

constexpr std::size_t kThreadStretchLimit = 256;

Millis stallThreshold(Millis start, Millis last, std::uint64_t frames) {
  const Millis mean = frames >= 2 ? (last - start) / static_cast<Millis>(frames - 1) : 0;
  return std::max(kShortestStall, 5 * mean);
}

Millis stallThreshold(const Summary::PathStats& path) {
  const Millis mean = path.stretchFrames >= 2 ? (path.lastPassedTime - path.stretchStart) /
                                                    static_cast<Millis>(path.stretchFrames - 1)
                                              : 0;
  return std::max(kShortestStall, 5 * mean);
}

// The library names a handler that threw, or that its walk refused a call, by its path and position:
// "capture handler #2 threw: ...", "render handler #1 called release on the frame thread: refused".
bool isHandlerFault(std::string_view failure) {
  for (const std::string_view path :
       {std::string_view("capture handler #"), std::string_view("render handler #")}) {
    if (failure.substr(0, path.size()) == path) {
      return true;
    }
  }
  return false;
}

PluginOutcome outcomeOf(std::string_view failure) {
  if (failure == "plugin name hase been exist") {
    return PluginOutcome::Duplicate;
  }
  if (failure == "pc.plugin == nullptr") {
    return PluginOutcome::NullFactory;
  }
  return PluginOutcome::Refused;
}

std::string describeOutcome(const PluginRegistration& registration) {
  switch (registration.outcome) {
    case PluginOutcome::Registered:
      return "registered";
    case PluginOutcome::Duplicate:
      return "refused: the name is already registered";
    case PluginOutcome::NullFactory:
      return "refused: the factory returned null";
    case PluginOutcome::Refused:
      return "refused: " + printable(registration.message);
    case PluginOutcome::Unknown:
      break;
  }
  return "no outcome recorded";
}

std::string bar(double value, double scale) {
  const int width = scale > 0 ? static_cast<int>(value / scale * kBarWidth + 0.5) : 0;
  return std::string(static_cast<std::size_t>(std::min(width, kBarWidth)), '#');
}

}  // namespace

void ThreadSet::add(std::int32_t thread) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), thread);
  if ((at == ids.end() || *at != thread) && ids.size() < limit) {
    ids.insert(at, thread);
  }
}

std::string ThreadSet::describe(std::size_t shown) const {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < shown; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  }
  if (ids.size() > shown) {
    text += format(" +%zu%s", ids.size() - shown, full() ? " or more" : "");
  }
  return text.empty() ? "-" : text;
}

Summary::Summary(std::vector<std::string> fileNames)
    : files(std::move(fileNames)),
      fileRecords(files.size(), 0),
      fileFirst(files.size(), 0),
      fileLast(files.size(), 0),
      fileLastShown(files.size(), 0) {}

std::string Summary::where(Position at) const {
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

void Summary::fileStarted(std::uint32_t /*file*/) {
  innerOutcome.clear();
  clock = ClockSteps();
  paths[kCapture].openAtEnd = paths[kRender].openAtEnd = false;  // only how the last file ends counts
}

void Summary::lineRejected(Position at, LineStatus status) {
  if (torn + invalid == 0) {
    firstBadLine = at;
  }
  ++(status == LineStatus::Torn ? torn : status == LineStatus::Overlong ? overlong : invalid);
}

void Summary::recordRead(const Record& record, const Classification& what, Position at) {
  ++recordCount;
  if (at.file < fileRecords.size()) {
    if (fileRecords[at.file]++ == 0) {
      fileFirst[at.file] = fileLast[at.file] = fileLastShown[at.file] = record.time;
    }
    const ClockSteps::Reading reading = clock.read(record.thread, record.time, at.line);
    if (reading.order == ClockSteps::Order::ClockStep && clockSteps++ == 0) {
      firstStep = reading.step;
      firstStepAt = at;
    }
    if (reading.time >= fileLast[at.file]) {
      fileLast[at.file] = reading.time;
      fileLastShown[at.file] = record.time;
    }
  }
  if (!anyRecord) {
    anyRecord = true;
    firstTime = lastTime = record.time;
    chartStart = record.time - ((record.time % 1000) + 1000) % 1000;
  }
  lastTime = std::max(lastTime, record.time);
  lastAt = at;
  allThreads.add(record.thread);

  if (what.origin == Origin::OtherModule) {
    const std::string_view kept = record.tag.substr(0, kTextKept);
    auto tag = tags.find(kept);
    if (tag == tags.end() && tags.size() < kTagLimit) {
      tag = tags.emplace(std::string(kept), TagStats{0, at}).first;
    }
    ++(tag == tags.end() ? otherTagRecords : tag->second.count);
    return;
  }
  if (what.origin == Origin::OtherBuild && otherBuild++ == 0) {
    firstOtherBuildAt = at;
    firstOtherBuildSite = std::string(record.file) + ":" + std::to_string(record.line);
  }

  OperationStats& stats = operations[what.operation];
  if (stats.order == 0) {
    stats.order = operations.size();  // the table lists operations in the order they first wrote
  }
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
  if (what.kind == RecordKind::Enter) {
    switch (role) {
      case Role::EnableCapture:
      case Role::EnableRender: {
        PathStats& path = paths[pathOf(role)];
        ++path.enableCalls;
        path.state = -1;
        path.lastEnableAt = at;
        path.setCallsWhileUnknown = 0;  // set calls before this switch stay untold
        if (path.switches.size() < kSwitchLimit) {
          path.switches.push_back(PathStats::Switch{record.time, at, -1});
        }
        endStretch(pathOf(role), role == Role::EnableCapture ? "enableCapture" : "enableRender", record.time,
                   at);
        break;
      }
      case Role::SetCapturePlugins:
      case Role::SetRenderPlugins: {
        PathStats& path = paths[pathOf(role)];
        ++path.setPluginCalls;
        if (path.state != 0 && path.setCallsWhileUnknown++ == 0) {
          path.firstSetWhileUnknownTime = record.time;
          path.firstSetWhileUnknownAt = at;
        }
        if (path.state == 1) {
          pathStateKnown(pathOf(role), 1);
        }
        break;
      }
      case Role::AttachToEngine:
        if (attachCalls++ == 0) {
          firstAttachTime = record.time;
          firstAttachAt = at;
        }
        break;
      case Role::Release:
        endStretch(kCapture, "release", record.time, at);
        endStretch(kRender, "release", record.time, at);
        break;
      case Role::ManagerConstructor:
        ++liveManagers;
        released = false;
        paths[kCapture].state = paths[kRender].state = 0;  // a new manager starts with both paths off
        break;
      default:
        break;
    }
  } else if (what.kind == RecordKind::Exit && role == Role::Release && !released) {
    liveManagers -= liveManagers > 0 ? 1 : 0;
    released = liveManagers == 0;
    if (released) {  // the last manager that the log saw built
      releasedTime = record.time;
      releasedAt = at;
    }
  }
}

void Summary::warnWhileReading(WarningKind kind, Millis time, Position at, std::string text) {
  if (foundWhileReading.size() >= kFoundLimit) {
    ++foundBeyondBound;
    return;
  }
  foundWhileReading.push_back(Warning{kind, time, at, std::move(text)});
}

void Summary::framesStopped(Path which, const std::string& until, Millis time, Position /*at*/) {
  const PathStats& path = paths[which];
  warnWhileReading(WarningKind::FramesStopped, path.lastPassedTime, path.lastPassedAt,
                   format("%s frames stopped for %s while the path stayed enabled; %s", pathName(which),
                          formatDuration(time - path.lastPassedTime).c_str(), until.c_str()));
}

void Summary::pathStateKnown(Path which, int state) {
  PathStats& path = paths[which];
  path.state = state;
  if (state == 1 && path.setCallsWhileUnknown > 0) {
    warnWhileReading(
        WarningKind::PluginsSetWhileEnabled, path.firstSetWhileUnknownTime, path.firstSetWhileUnknownAt,
        format("%s was called while the %s path was enabled (%s): the handler list changed under frames "
               "in flight; disable the path and let its frames finish first",
               pluginsName(which), pathName(which), plural(path.setCallsWhileUnknown, "call").c_str()));
  }
  path.setCallsWhileUnknown = 0;
}

void Summary::endStretch(Path which, const char* until, Millis time, Position at) {
  PathStats& path = paths[which];
  const std::string then =
      format("then came %s at %s (%s)", until, formatTime(time).c_str(), where(at).c_str());
  if (path.flowing && time - path.lastPassedTime > stallThreshold(path)) {
    framesStopped(which, then, time, at);
  } else if (path.flowing) {
    for (Warning& warning : threadsStopped(which, time, then)) {
      warnWhileReading(warning.kind, warning.time, warning.at, std::move(warning.text));
    }
  }
  path.flowing = false;
  path.threadStretches.clear();
}

std::vector<Warning> Summary::threadsStopped(Path which, Millis time, const std::string& until) const {
  std::vector<Warning> list;
  const PathStats& path = paths[which];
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

void Summary::countFrame(Path which, const Call& call) {
  PathStats& path = paths[which];
  const Position at = call.entered ? call.enterAt : call.endAt;
  if (call.entered) {
    ++path.entered;
    path.threads.add(call.thread);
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
    if (attachCalls > 0 && firstAttachAt < call.enterAt) {
      ++framesAfterAttach;
    }
  }
  // The outcome tells how the enable call before the frame had switched the path.
  int value = -1;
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
  if (value >= 0) {
    for (auto s = path.switches.rbegin(); s != path.switches.rend(); ++s) {
      if (s->at < at) {
        if (s->value < 0) {
          s->value = value;
        }
        break;
      }
    }
  }
  if (value == 1) {
    if (path.passed++ == 0) {
      path.firstPassedTime = call.begin;
      path.firstPassedAt = at;
    }
    if (path.flowing) {
      if (call.begin - path.lastPassedTime > stallThreshold(path)) {
        framesStopped(which,
                      format("they came back at %s (%s)", formatTime(call.begin).c_str(), where(at).c_str()),
                      call.begin, at);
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
    const auto stretch = path.threadStretches.find(call.thread);
    if (stretch != path.threadStretches.end()) {
      stretch->second.last = call.begin;
      stretch->second.lastAt = at;
      ++stretch->second.frames;
    } else if (path.threadStretches.size() < kThreadStretchLimit) {
      path.threadStretches.emplace(call.thread, PathStats::ThreadStretch{call.begin, call.begin, at, 1});
    }
  } else if (value == 0) {
    if (path.disabled++ == 0) {
      path.firstDisabledTime = call.begin;
      path.firstDisabledAt = at;
    }
    if (path.passed == 0) {
      ++path.disabledBeforePassing;
    }
    endStretch(which, "a frame that found the path disabled", call.begin, at);
  }
}

void Summary::addRegistration(const Call& call, PluginOutcome outcome, std::string_view message) {
  ++addPluginCalls;
  ++outcomes[static_cast<std::size_t>(outcome)];
  if (registrations.size() < kRegistrationLimit) {
    registrations.push_back(PluginRegistration{addPluginCalls, call.entered ? call.begin : call.end,
                                               call.entered ? call.enterAt : call.endAt, outcome,
                                               std::string(message.substr(0, kTextKept)), released});
  }
}

void Summary::callEnded(const Call& call) {
  if (call.how == CallEnd::GivenUp) {
    ++callsGivenUp;
  }
  OperationStats& stats = operations[call.operation];
  ++stats.calls;
  stats.threads.add(call.thread);
  if (call.how == CallEnd::Failure) {
    ++(isFrame(call.operation->role) ? stats.disabled : stats.failures);
  }
  if (call.entered && call.how == CallEnd::Exit) {
    ++stats.timed;
    stats.totalTime += call.end - call.begin;
    stats.maxTime = std::max(stats.maxTime, call.end - call.begin);
  }

  const Role role = call.operation->role;
  bool explained = false;  // a failure that a warning of its own names
  switch (role) {
    case Role::CaptureFrame:
    case Role::RenderFrame:
      countFrame(pathOf(role), call);
      explained = true;
      break;
    case Role::Factory:
      ++factoryCalls;
      break;
    case Role::ContainerAddPlugin: {
      const PluginOutcome outcome = call.how == CallEnd::Exit      ? PluginOutcome::Registered
                                    : call.how == CallEnd::Failure ? outcomeOf(call.failure)
                                                                   : PluginOutcome::Unknown;
      if (call.caller != nullptr && call.caller->role == Role::ManagerAddPlugin) {
        if (innerOutcome.size() >= kInnerOutcomesKept) {
          innerOutcome.clear();  // threads that died inside addPlugin; their outcomes stay unknown
        }
        innerOutcome[call.thread] = std::make_pair(outcome, std::string(call.failure.substr(0, kTextKept)));
      } else {
        addRegistration(call, outcome, call.failure);
      }
      explained = true;
      break;
    }
    case Role::ManagerAddPlugin: {
      const auto inner = innerOutcome.find(call.thread);
      if (inner != innerOutcome.end()) {
        addRegistration(call, inner->second.first, inner->second.second);
        innerOutcome.erase(inner);
      } else {
        addRegistration(call, call.how == CallEnd::Failure ? PluginOutcome::Refused : PluginOutcome::Unknown,
                        call.failure);
      }
      explained = true;
      break;
    }
    default:
      break;
  }
  if (call.how == CallEnd::Failure && !explained && !(released && afterRelease.count(call.operation) != 0)) {
    const auto key = std::make_pair(call.operation, std::string(call.failure.substr(0, kTextKept)));
    auto found = failures.find(key);
    if (found == failures.end() && failures.size() < kFailureLimit) {
      found = failures.emplace(key, FailureStats{call.operation, key.second, 0, call.end, call.endAt}).first;
    }
    ++(found != failures.end() ? found->second.count : failuresBeyondBound);
  }
}

std::vector<Warning> Summary::warnings() const {
  std::vector<Warning> list = foundWhileReading;
  for (const Path which : {kCapture, kRender}) {
    const PathStats& path = paths[which];
    if (path.disabled > 0 && path.passed == 0) {
      list.push_back(Warning{
          WarningKind::FramesWhileDisabled, path.firstDisabledTime, path.firstDisabledAt,
          path.enableCalls == 0
              ? format("%llu %s frames arrived while the path was disabled, and %s was never called",
                       static_cast<unsigned long long>(path.disabled), pathName(which), enableName(which))
              : format("%llu %s frames arrived while the path was disabled: %s was called %llu times, "
                       "but never switched it on",
                       static_cast<unsigned long long>(path.disabled), pathName(which), enableName(which),
                       static_cast<unsigned long long>(path.enableCalls))});
    } else if (path.disabledBeforePassing > 0) {
      list.push_back(
          Warning{WarningKind::FramesWhileDisabled, path.firstDisabledTime, path.firstDisabledAt,
                  format("%llu %s frames arrived while the path was still disabled, before the first "
                         "passed at %s (%s): the engine ran before %s(true)",
                         static_cast<unsigned long long>(path.disabledBeforePassing), pathName(which),
                         formatTime(path.firstPassedTime).c_str(), where(path.firstPassedAt).c_str(),
                         enableName(which))});
    }
    const bool switchedOn =
        path.passed > 0 || std::any_of(path.switches.begin(), path.switches.end(),
                                       [](const PathStats::Switch& s) { return s.value != 0; });
    if (path.setPluginCalls == 0 && (path.passed > 0 || (path.enableCalls > 0 && switchedOn))) {
      const bool byCall =
          !path.switches.empty() && (path.passed == 0 || path.switches.front().at < path.firstPassedAt);
      list.push_back(
          Warning{WarningKind::PathWithoutPlugins, byCall ? path.switches.front().time : path.firstPassedTime,
                  byCall ? path.switches.front().at : path.firstPassedAt,
                  format("the %s path was enabled, but %s was never called: its frames reach no plugin",
                         pathName(which), pluginsName(which))});
    }
    if (path.flowing && lastTime - path.lastPassedTime > stallThreshold(path)) {
      list.push_back(
          Warning{WarningKind::FramesStopped, path.lastPassedTime, path.lastPassedAt,
                  format("%s frames stopped for %s while the path stayed enabled, up to the end of "
                         "the log at %s",
                         pathName(which), formatDuration(lastTime - path.lastPassedTime).c_str(),
                         formatTime(lastTime).c_str())});
    }
    if (path.flowing && lastTime - path.lastPassedTime <= stallThreshold(path)) {
      const std::vector<Warning> threads = threadsStopped(
          which, lastTime, format("up to the end of the log at %s", formatTime(lastTime).c_str()));
      list.insert(list.end(), threads.begin(), threads.end());
    }
  }
  std::uint64_t attachFailures = 0;
  for (const auto& failure : failures) {
    if (failure.first.first->role == Role::AttachToEngine) {
      attachFailures += failure.second.count;
    }
  }
  const std::uint64_t frames = paths[kCapture].entered + paths[kRender].entered;
  if (attachCalls > attachFailures && framesAfterAttach == 0) {
    list.push_back(
        Warning{WarningKind::NoFrameAfterAttach, firstAttachTime, firstAttachAt,
                "attachToEngine registered nothing: no frame arrived after it, so the engine had no "
                "frame source (or never delivered a frame)"});
  }
  const PathStats& capture = paths[kCapture];
  const PathStats& render = paths[kRender];
  if (attachCalls == 0 && frames == 0 && factoryCalls > 0 &&
      (capture.enableCalls + render.enableCalls + capture.setPluginCalls + render.setPluginCalls) > 0) {
    const PathStats& first =
        !render.switches.empty() &&
                (capture.switches.empty() || render.switches.front().at < capture.switches.front().at)
            ? render
            : capture;
    const Position at = first.switches.empty() ? lastAt : first.switches.front().at;
    const Millis time = first.switches.empty() ? lastTime : first.switches.front().time;
    list.push_back(
        Warning{WarningKind::NeverAttached, time, at,
                "attachToEngine was never called: the observer never reached the engine, so no frame "
                "arrived"});
  }
  for (const PluginRegistration& registration : registrations) {
    if (registration.outcome == PluginOutcome::Duplicate) {
      list.push_back(
          Warning{WarningKind::DuplicatePluginName, registration.time, registration.at,
                  format("addPlugin #%llu was refused: its name is registered already, so its factory "
                         "never ran",
                         static_cast<unsigned long long>(registration.number))});
    } else if (registration.outcome == PluginOutcome::NullFactory) {
      list.push_back(Warning{WarningKind::NullPluginFactory, registration.time, registration.at,
                             format("addPlugin #%llu was refused: the plugin's factory returned null",
                                    static_cast<unsigned long long>(registration.number))});
    } else if (registration.outcome == PluginOutcome::Refused && !registration.afterRelease) {
      list.push_back(Warning{
          WarningKind::OtherFailure, registration.time, registration.at,
          format("addPlugin #%llu was refused: %s", static_cast<unsigned long long>(registration.number),
                 printable(registration.message).c_str())});
    }
  }
  for (const auto& entry : afterRelease) {
    const Operation* operation = entry.first;
    list.push_back(Warning{
        WarningKind::CallAfterRelease, entry.second.time, entry.second.at,
        format("%s was called after release (%llu %s)%s", operation->name.c_str(),
               static_cast<unsigned long long>(entry.second.count),
               entry.second.count == 1 ? "time" : "times",
               isFrame(operation->role) ? ": the engine still delivered frames to the released observer"
                                        : ": the manager's parts are gone, so it did nothing")});
  }
  for (const auto& entry : failures) {
    const FailureStats& failure = entry.second;
    const std::string times =
        failure.count > 1 ? format(" (%llu times)", static_cast<unsigned long long>(failure.count)) : "";
    if (isHandlerFault(failure.message)) {
      list.push_back(Warning{WarningKind::HandlerFault, failure.time, failure.at,
                             format("%s%s", printable(failure.message).c_str(), times.c_str())});
      continue;
    }
    list.push_back(Warning{WarningKind::OtherFailure, failure.time, failure.at,
                           format("%s failed: %s%s", failure.operation->name.c_str(),
                                  printable(failure.message).c_str(), times.c_str())});
  }
  if (factoryCalls > 0 && !released && !stillWritten) {
    bool inHandler = false;
    for (const Path which : {kCapture, kRender}) {
      const PathStats& path = paths[which];
      if (path.openAtEnd) {
        inHandler = true;
        list.push_back(
            Warning{WarningKind::DiedInHandler, path.openAtEndTime, path.openAtEndAt,
                    format("the last %s frame never returned: the host died in a handler", pathName(which))});
      }
    }
    if (!inHandler) {
      list.push_back(Warning{WarningKind::NoRelease, lastTime, lastAt,
                             "the log ends without release: the host stopped or died before it released "
                             "the manager, so the log was never closed"});
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Warning& a, const Warning& b) { return a.at < b.at; });
  return list;
}

void Summary::renderOperations(std::ostream& out) const {
  if (operations.empty()) {
    out << "\nOperations: no record of the library\n";
    return;
  }
  std::vector<std::pair<const Operation*, const OperationStats*>> rows;
  std::size_t width = 9;
  for (const auto& entry : operations) {
    rows.emplace_back(entry.first, &entry.second);
    width = std::max(width, entry.first->name.size());
  }
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  out << format("\nOperations%*s %7s %7s %7s  threads\n", static_cast<int>(width - 8), "", "calls", "failed",
                "max ms");
  for (const auto& row : rows) {
    const OperationStats& stats = *row.second;
    out << format("  %-*s %7llu %7s %7s  %s\n", static_cast<int>(width), row.first->name.c_str(),
                  static_cast<unsigned long long>(stats.calls),
                  stats.failures > 0 ? std::to_string(stats.failures).c_str() : "-",
                  stats.timed > 0 ? std::to_string(stats.maxTime).c_str() : "-",
                  stats.threads.describe(3).c_str());
  }
  for (const auto& row : rows) {
    if (row.second->disabled > 0) {
      out << format("  %s: %s found the %s path disabled, which is no failure (see Frame paths)\n",
                    row.first->name.c_str(), plural(row.second->disabled, "call").c_str(),
                    pathName(pathOf(row.first->role)));
    }
  }
}

void Summary::renderPlugins(std::ostream& out) const {
  if (addPluginCalls == 0) {
    out << "\nPlugins: no addPlugin call\n";
    return;
  }
  out << format(
      "\nPlugins (%s: %llu registered, %llu refused)\n", plural(addPluginCalls, "addPlugin call").c_str(),
      static_cast<unsigned long long>(outcomes[static_cast<std::size_t>(PluginOutcome::Registered)]),
      static_cast<unsigned long long>(outcomes[static_cast<std::size_t>(PluginOutcome::Duplicate)] +
                                      outcomes[static_cast<std::size_t>(PluginOutcome::NullFactory)] +
                                      outcomes[static_cast<std::size_t>(PluginOutcome::Refused)]));
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < registrations.size() && i < kShown; ++i) {
    const PluginRegistration& registration = registrations[i];
    out << format("  #%-3llu %s  %-10s %s\n", static_cast<unsigned long long>(registration.number),
                  formatTime(registration.time).c_str(), where(registration.at).c_str(),
                  describeOutcome(registration).c_str());
  }
  if (addPluginCalls > kShown) {
    out << format("  ... and %llu more\n", static_cast<unsigned long long>(addPluginCalls - kShown));
  }
}

void Summary::renderPaths(std::ostream& out) const {
  out << format("\nFrame paths %9s %9s %15s  threads\n", "entered", "passed", "while disabled");
  for (const Path which : {kCapture, kRender}) {
    const PathStats& path = paths[which];
    out << format("  %-9s %9llu %9llu %15llu  %s\n", pathName(which),
                  static_cast<unsigned long long>(path.entered), static_cast<unsigned long long>(path.passed),
                  static_cast<unsigned long long>(path.disabled), path.threads.describe(3).c_str());
  }
  out << "  switched (on or off as the next frame found the path, ? when no frame followed):\n";
  for (const Path which : {kCapture, kRender}) {
    const PathStats& path = paths[which];
    std::string text =
        format("  %-9s %s %s", pathName(which), enableName(which), plural(path.enableCalls, "call").c_str());
    for (std::size_t i = 0; i < path.switches.size() && i < kSwitchesShown; ++i) {
      const PathStats::Switch& s = path.switches[i];
      text += format("%s %s at %s (%s)", i == 0 ? ":" : ",",
                     s.value == 1   ? "on"
                     : s.value == 0 ? "off"
                                    : "?",
                     formatTime(s.time).c_str(), where(s.at).c_str());
    }
    if (path.enableCalls > kSwitchesShown) {
      text += format(", ... %llu more", static_cast<unsigned long long>(path.enableCalls - kSwitchesShown));
    }
    out << text << format("; %s %s\n", pluginsName(which), plural(path.setPluginCalls, "call").c_str());
  }
}

void Summary::renderChart(std::ostream& out) const {
  const std::vector<std::uint32_t>& capture = paths[kCapture].perSecond;
  const std::vector<std::uint32_t>& render = paths[kRender].perSecond;
  if (capture.empty() && render.empty()) {
    out << "\nFrames per second: no frame arrived\n";
    return;
  }
  const std::size_t seconds =
      std::min<std::size_t>(kChartSecondsLimit, static_cast<std::size_t>((lastTime - chartStart) / 1000) + 1);
  const std::size_t group = (seconds + kChartRows - 1) / kChartRows;
  struct Row {
    std::size_t first;
    double mean[2];
    std::uint32_t least[2];
  };
  std::vector<Row> rows;
  double scale[2] = {0, 0};
  for (std::size_t first = 0; first < seconds; first += group) {
    Row row{first, {0, 0}, {0, 0}};
    for (int p = 0; p < 2; ++p) {
      const std::vector<std::uint32_t>& counts = p == 0 ? capture : render;
      std::uint64_t sum = 0;
      std::uint32_t least = UINT32_MAX;
      const std::size_t last = std::min(seconds, first + group);
      for (std::size_t s = first; s < last; ++s) {
        const std::uint32_t count = s < counts.size() ? counts[s] : 0;
        sum += count;
        least = std::min(least, count);
      }
      row.mean[p] = static_cast<double>(sum) / static_cast<double>(last - first);
      row.least[p] = least;
      scale[p] = std::max(scale[p], row.mean[p]);
    }
    rows.push_back(row);
  }
  out << format("\nFrames per second%s   %-*s   %s\n",
                group > 1 ? format(" (a row is %zu s: mean, and the slowest second)", group).c_str() : "",
                kBarWidth + 6, "capture", "render");
  for (const Row& row : rows) {
    std::string line = "  " + formatTime(chartStart + static_cast<Millis>(row.first) * 1000).substr(0, 8);
    for (int p = 0; p < 2; ++p) {
      const std::string value =
          group > 1 ? format("%.0f/%u", row.mean[p], row.least[p]) : format("%.0f", row.mean[p]);
      line += format("  %9s %-*s", value.c_str(), kBarWidth, bar(row.mean[p], scale[p]).c_str());
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out << line << '\n';
  }
}

void Summary::renderOthers(std::ostream& out) const {
  if (tags.empty()) {
    out << "\nOther modules: no record of another tag\n";
    return;
  }
  out << "\nOther modules (records by tag)\n";
  for (const auto& tag : tags) {
    out << format("  %-24s %9llu   first at %s\n",
                  tag.first.empty() ? "(empty tag)" : printable(tag.first).c_str(),
                  static_cast<unsigned long long>(tag.second.count), where(tag.second.firstAt).c_str());
  }
  if (otherTagRecords > 0) {
    out << format("  (more tags) %21llu\n", static_cast<unsigned long long>(otherTagRecords));
  }
}

std::string Summary::describeFile(std::size_t i) const {
  if (fileRecords[i] == 0) {
    return format("%s: no records", printable(files[i]).c_str());
  }
  return format("%s: %llu records, %s to %s (%s)", printable(files[i]).c_str(),
                static_cast<unsigned long long>(fileRecords[i]), formatDateTime(fileFirst[i]).c_str(),
                formatTime(fileLastShown[i]).c_str(), formatDuration(fileLast[i] - fileFirst[i]).c_str());
}

void Summary::renderCompact(std::ostream& out, std::size_t lines, std::size_t columns) const {
  std::vector<std::string> screen;
  screen.push_back("zorv-skiv-log summary, following the log (the whole summary when it closes)");
  for (std::size_t i = 0; i < files.size(); ++i) {
    screen.push_back("  " + describeFile(i));
  }
  std::string notes = plural(allThreads.size(), "thread");
  if (torn + invalid > 0) {
    notes += format("; %llu lines are no whole record", static_cast<unsigned long long>(torn + invalid));
  }
  if (otherBuild > 0) {
    notes += "; a log of another build";
  }
  screen.push_back("  " + notes);
  std::uint64_t calls = 0;
  std::uint64_t failed = 0;
  for (const auto& entry : operations) {
    calls += entry.second.calls;
    failed += entry.second.failures;
  }
  screen.push_back(format("Operations: %s of %s, %llu failed", plural(calls, "call").c_str(),
                          plural(operations.size(), "operation").c_str(),
                          static_cast<unsigned long long>(failed)));
  screen.push_back(
      format("Plugins: %s, %llu registered", plural(addPluginCalls, "addPlugin call").c_str(),
             static_cast<unsigned long long>(outcomes[static_cast<std::size_t>(PluginOutcome::Registered)])));
  screen.push_back(format("Frame paths %9s %9s %15s  now", "entered", "passed", "while disabled"));
  for (const Path which : {kCapture, kRender}) {
    const PathStats& path = paths[which];
    screen.push_back(format(
        "  %-9s %9llu %9llu %15llu  %s", pathName(which), static_cast<unsigned long long>(path.entered),
        static_cast<unsigned long long>(path.passed), static_cast<unsigned long long>(path.disabled),
        path.state == 1   ? "on"
        : path.state == 0 ? "off"
                          : "switched, no frame since"));
  }
  const std::size_t seconds = static_cast<std::size_t>((lastTime - chartStart) / 1000) + 1;
  if (paths[kCapture].perSecond.empty() && paths[kRender].perSecond.empty()) {
    screen.push_back("Frames per second: no frame arrived");
  } else {
    constexpr std::size_t kSecondsShown = 4;
    screen.push_back(format("Frames per second, the last seconds %9s %9s", "capture", "render"));
    for (std::size_t second = seconds > kSecondsShown ? seconds - kSecondsShown : 0; second < seconds;
         ++second) {
      const auto count = [&](Path which) {
        const std::vector<std::uint32_t>& counts = paths[which].perSecond;
        return second < counts.size() ? counts[second] : 0u;
      };
      screen.push_back(format(
          "  %-33s %9u %9u", formatTime(chartStart + static_cast<Millis>(second) * 1000).substr(0, 8).c_str(),
          count(kCapture), count(kRender)));
    }
  }
  const std::vector<Warning> list = warnings();
  const std::uint64_t total = list.size() + foundBeyondBound;
  screen.push_back(total == 0 ? std::string("Warnings: none")
                              : format("Warnings (%llu)", static_cast<unsigned long long>(total)));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (screen.size() + 1 >= lines && i + 1 < list.size()) {
      screen.push_back(format("  ... and %llu more", static_cast<unsigned long long>(total - i)));
      break;
    }
    screen.push_back(format("  %s  %s", formatTime(list[i].time).c_str(), list[i].text.c_str()));
  }
  screen.resize(std::min(screen.size(), lines));
  for (std::string& line : screen) {
    if (line.size() > columns) {
      std::size_t cut = columns - 3;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) {
        --cut;  // not inside a UTF-8 sequence
      }
      line = line.substr(0, cut) + "...";
    }
    out << line << '\n';
  }
}

void Summary::renderUncounted(std::ostream& out) const {
  if (overlong > 0) {
    out << format("  note: %s longer than %zu bytes left unread: no whole record is that long to hold\n",
                  plural(overlong, "line").c_str(), LineSource::kMaxLine);
  }
  if (callsGivenUp > 0) {
    out << format(
        "  note: %s given up at their thread's last record: more than %zu threads had open "
        "calls at once (or more than %zu calls were open), beyond what is kept\n",
        plural(callsGivenUp, "open call").c_str(), Timeline::kThreadsKept, Timeline::kOpenCallsKept);
  }
  if (failuresBeyondBound > 0) {
    out << format("  note: %s beyond the first %zu kinds are counted per operation only, with no warning\n",
                  plural(failuresBeyondBound, "failure").c_str(), kFailureLimit);
  }
  if (framesBeyondChart > 0) {
    out << format("  note: %s more than %zu days after the first record are left out of the chart\n",
                  plural(framesBeyondChart, "frame").c_str(), kChartSecondsLimit / 86400);
  }
}

void Summary::render(std::ostream& out) const {
  out << "zorv-skiv-log summary\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  " << describeFile(i) << '\n';
  }
  out << format("  %s%s\n", plural(allThreads.size(), "thread").c_str(), allThreads.full() ? " or more" : "");
  if (otherBuild > 0) {
    out << format(
        "  note: %llu records of the library match no call site of this build, the first at %s (%s): "
        "the log comes from another build, and their operations are guessed\n",
        static_cast<unsigned long long>(otherBuild), where(firstOtherBuildAt).c_str(),
        printable(firstOtherBuildSite).c_str());
  }
  if (clockSteps > 0) {
    out << format(
        "  note: the clock was set back by %s at %s%s (a daylight saving change, or the clock set by "
        "hand): the durations count across it\n",
        describeStep(firstStep).c_str(), where(firstStepAt).c_str(),
        clockSteps > 1
            ? format(", and %llu more times", static_cast<unsigned long long>(clockSteps - 1)).c_str()
            : "");
  }
  renderUncounted(out);
  if (torn + invalid > 0) {
    out << format("  note: %llu torn and %llu other lines are no whole record, the first at %s (see check)\n",
                  static_cast<unsigned long long>(torn), static_cast<unsigned long long>(invalid),
                  where(firstBadLine).c_str());
  }
  renderOperations(out);
  renderPlugins(out);
  renderPaths(out);
  renderChart(out);
  renderOthers(out);
  const std::vector<Warning> list = warnings();
  if (list.empty()) {
    out << "\nWarnings: none\n";
    return;
  }
  out << format("\nWarnings (%llu)\n", static_cast<unsigned long long>(list.size() + foundBeyondBound));
  for (const Warning& warning : list) {
    out << format("  %s  %-10s %s\n", formatTime(warning.time).c_str(), where(warning.at).c_str(),
                  warning.text.c_str());
  }
  if (foundBeyondBound > 0) {
    out << format("  ... and %llu more found while reading, of the kinds above\n",
                  static_cast<unsigned long long>(foundBeyondBound));
  }
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
