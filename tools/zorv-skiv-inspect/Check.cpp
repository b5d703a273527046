// --check: every case runs the plugin in a child process of its own, on guarded frames, and ends as a
// pass or as one line that names the fault, the handler, the frame and the case.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "FrameArena.h"
#include "Modes.h"
#include "PluginSession.h"
#include "Report.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

// The frames of the frame cases: the edge sizes, odd sizes, and strides equal to and past the width.
const FrameShape kCheckShapes[] = {
    {1, 1, 1},       {1, 1, 16},      {2, 2, 2},         {17, 9, 17},        {17, 9, 32},        {33, 17, 48},
    {640, 360, 640}, {641, 361, 704}, {1280, 720, 1280}, {1920, 1080, 1984}, {3840, 2160, 3840},
};

// The frame of the kept-pointer, stress and lifecycle cases: odd, with padding.
constexpr FrameShape kSmallShape = {17, 9, 32};

// The two-thread stress: calls per thread, and the time it may take at most.
constexpr int kStressCalls = 2000;
constexpr auto kStressTime = std::chrono::milliseconds(300);

const char kStressCaveat[] =
    "the two-thread stress found nothing, which proves no more than that: a race that did not strike in "
    "this run can still strike in a call";

struct CheckCase {
  enum Kind { kFrame, kKeptPointer, kStress, kLifecycle };
  Kind kind;
  int path;  // kCapturePath or kRenderPath; the lifecycle case has none
  FrameShape shape;
  bool writable;
};

const char* kindLabel(CheckCase::Kind kind) {
  switch (kind) {
    case CheckCase::kFrame:
      return "frame";
    case CheckCase::kKeptPointer:
      return "kept pointer";
    case CheckCase::kStress:
      return "two threads";
    case CheckCase::kLifecycle:
      break;
  }
  return "lifecycle";
}

std::vector<CheckCase> planCases(const ChildReport& probe) {
  std::vector<CheckCase> cases;
  for (int path : {kCapturePath, kRenderPath}) {
    if (static_cast<HandlerAnswer>(probe.answers[path]) != HandlerAnswer::kHandler) {
      continue;
    }
    for (const FrameShape& shape : kCheckShapes) {
      cases.push_back({CheckCase::kFrame, path, shape, true});
      cases.push_back({CheckCase::kFrame, path, shape, false});
    }
    cases.push_back({CheckCase::kKeptPointer, path, kSmallShape, true});
    cases.push_back({CheckCase::kStress, path, kSmallShape, true});
  }
  cases.push_back({CheckCase::kLifecycle, -1, kSmallShape, true});
  return cases;
}

// The frames of a case, made by the parent before the child starts, in memory that both share.
using CaseFrames = std::vector<std::unique_ptr<GuardedFrame>>;

CaseFrames makeCaseFrames(const CheckCase& check) {
  CaseFrames frames;
  const int count = check.kind == CheckCase::kKeptPointer || check.kind == CheckCase::kStress ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const int64_t timeUs = check.kind == CheckCase::kStress ? 0 : 1000000 + 33333 * i;
    frames.push_back(std::make_unique<GuardedFrame>(check.shape, check.writable, timeUs, true));
    if (!frames.back()->mapped()) {
      return {};
    }
  }
  return frames;
}

// The bytes that a handler changed where no pixel is, as words, read by the parent once the child has
// ended, so that nothing the module does to the child's report hides them.
struct Changes {
  std::string text;
  bool asIfWidthWereStride = false;  // every changed padding byte lies where a width-wide stride puts pixels
};

Changes findChanges(const CaseFrames& frames) {
  static const char* const planes[] = {"Y", "U", "V"};
  Changes found;
  for (const auto& frame : frames) {
    for (const FrameChange& change : frame->changes()) {
      found.text += found.text.empty() ? "" : "; ";
      if (change.before) {
        found.text += format("wrote %s in front of the %s plane", byteCount(change.bytes).c_str(),
                             planes[change.plane]);
      } else {
        const std::string rows = change.firstRow == change.lastRow
                                     ? format("row %d", change.firstRow)
                                     : format("rows %d to %d", change.firstRow, change.lastRow);
        found.text += format("wrote into the padding of %s of the %s plane (%s)", rows.c_str(),
                             planes[change.plane], byteCount(change.bytes).c_str());
        found.asIfWidthWereStride = found.asIfWidthWereStride || change.withinWidthTimesRows;
      }
    }
    if (!found.text.empty()) {
      return found;  // the first frame that shows changes, as one line
    }
  }
  return found;
}

// In the child: the parent's frames, sealed and watched as this process sees them.
void prepare(const CaseFrames& frames) {
  for (const auto& frame : frames) {
    frame->seal();
    watchFrame(frame.get());
  }
}

// Each thread calls the handler on a frame of its own, as engine threads do.
void stress(ChildReport& report, const PluginSession& session, int path, const CaseFrames& frames) {
  std::atomic<bool> threw{false};  // the first thread to throw writes whatThrew; the joins order it
  std::string whatThrew;
  const auto until = std::chrono::steady_clock::now() + kStressTime;
  auto calls = [&](GuardedFrame* frame) {
    try {
      for (int call = 0; call < kStressCalls && std::chrono::steady_clock::now() < until; ++call) {
        if (path == kCapturePath) {
          session.capture->onCaptureFrame(frame->descriptor());
        } else {
          session.render->onRenderFrame(frame->descriptor(), frame->renderTime());
        }
      }
    } catch (...) {
      if (!threw.exchange(true, std::memory_order_relaxed)) {
        whatThrew = describeCurrentException();
      }
    }
  };
  enterStage(report, Stage::kCall);
  std::thread other(calls, frames[1].get());
  calls(frames[0].get());
  other.join();
  enterStage(report, Stage::kBetweenCalls);
  if (threw.load(std::memory_order_relaxed)) {
    report.threw = 1;
    putText(report.text, (std::string(pathLabel(path)) + " handler threw " + whatThrew).c_str());
  }
}

void runCase(const std::string& module, const CheckCase& check, const CaseFrames& frames,
             ChildReport& report) {
  PluginSession session;
  if (!bringUp(module, report, session)) {
    return;
  }
  prepare(frames);
  GuardedFrame& first = *frames[0];
  switch (check.kind) {
    case CheckCase::kFrame:
      callHandler(report, session, check.path, first.descriptor(), first.renderTime());
      return;
    case CheckCase::kKeptPointer: {
      // The first frame becomes unreadable once its call returns; a handler that kept it is caught in
      // the second call, or by a thread of its own, soon after.
      GuardedFrame& second = *frames[1];
      if (!callHandler(report, session, check.path, first.descriptor(), first.renderTime())) {
        return;
      }
      first.retire();
      if (callHandler(report, session, check.path, second.descriptor(), second.renderTime())) {
        second.retire();
        usleep(20000);
      }
      return;
    }
    case CheckCase::kStress:
      stress(report, session, check.path, frames);
      return;
    case CheckCase::kLifecycle: {
      for (int path : {kCapturePath, kRenderPath}) {
        const bool has = path == kCapturePath ? session.capture != nullptr : session.render != nullptr;
        if (has && !callHandler(report, session, path, first.descriptor(), first.renderTime())) {
          return;
        }
      }
      first.retire();
      tearDown(report, session);
      countThreadsLeft(report, session);
      return;
    }
  }
}

// "the manager's release", for a report's managerCall (validReport keeps it in range).
std::string describeHandlerCall(int32_t managerCall) {
  const HandlerCallRule& rule = kHandlerCallRules[static_cast<std::size_t>(managerCall - 1)];
  return std::string("the ") + rule.owner + "'s " + rule.operation;
}

// What the library does with that call from a handler, and what a handler may call, from its table.
std::string handlerCallRuleText(int32_t managerCall) {
  const FromAHandler rule = kHandlerCallRules[static_cast<std::size_t>(managerCall - 1)].rule;
  std::string text = rule == FromAHandler::kRefused ? "the library refuses it"
                     : rule == FromAHandler::kDeferred
                         ? "the library puts it off until the frame's walk returns"
                         : "nothing in the library stops it";
  std::string allowed;
  for (const HandlerCallRule& call : kHandlerCallRules) {
    if (call.rule == FromAHandler::kAllowed) {
      allowed += (allowed.empty() ? "" : " and ") + std::string(call.operation);
    }
  }
  return text + "; of the manager and its container a frame handler may call only " + allowed;
}

// The fault line of a case that failed, without its case tag, or empty when it passed.
std::string findFault(const CheckCase& check, const ChildOutcome& outcome, const Changes& changes,
                      double seconds) {
  const ChildReport& report = outcome.report;
  const std::string handler =
      check.path >= 0 ? std::string(pathLabel(check.path)) + " handler" : "a frame handler";
  const std::string shape =
      check.kind == CheckCase::kLifecycle ? "" : describeShape(check.shape, check.writable);
  const std::string on = shape.empty() ? std::string() : " on " + shape;
  const std::string twoThreads = check.kind == CheckCase::kStress ? ", under two threads at once" : "";
  std::string verdict = describeEnd(outcome, handler, shape, seconds);
  if (!verdict.empty()) {
    return verdict + (outcome.tampered ? "" : twoThreads);
  }
  if (report.pluginMade == 0) {
    return std::string("the plugin could not be made again: ") + report.text;
  }
  if (report.managerCall != kNoManagerCall) {
    return handler + " called " + describeHandlerCall(report.managerCall) + " from the frame thread" + on +
           twoThreads + " (" + handlerCallRuleText(report.managerCall) + ")";
  }
  if (report.threw != 0) {
    return report.stage == Stage::kDestructor || check.kind == CheckCase::kLifecycle
               ? std::string(report.text)
               : std::string(report.text) + on + twoThreads;
  }
  if (!changes.text.empty()) {
    return (check.path >= 0 ? handler : "the plugin's handlers") + " " + changes.text + " of " +
           (shape.empty() ? describeShape(check.shape, check.writable) : shape) +
           (changes.asIfWidthWereStride ? ", as if the stride were the width" : "") + twoThreads;
  }
  if (check.kind == CheckCase::kLifecycle && report.staticPlugin != 0) {
    return probeVerdict(outcome, seconds);
  }
  if (report.pluginThreads[0] != '\0') {
    const bool one = std::strchr(report.pluginThreads, ';') == nullptr;
    return std::string(one ? "a thread that the plugin started still ran"
                           : "threads that the plugin started still ran") +
           " after the plugin was deleted: " + report.pluginThreads +
           " (a plugin stops and joins its threads in its destructor: the host may unload the module next)";
  }
  return {};
}

// Why the handler cases that the counts leave out did not run, one line each.
std::vector<std::string> skippedCases(const ChildOutcome& probe, bool noCases) {
  const std::size_t perPath = 2 * (sizeof kCheckShapes / sizeof kCheckShapes[0]) + 2;
  if (noCases) {
    return {
        "no handler case ran: the plugin did not come up soundly (the line above), and would not in "
        "any case"};
  }
  std::vector<std::string> lines;
  for (int path : {kCapturePath, kRenderPath}) {
    const HandlerAnswer answer = static_cast<HandlerAnswer>(probe.report.answers[path]);
    if (answer != HandlerAnswer::kHandler) {
      lines.push_back(format("the %s handler's %zu cases did not run: %s", pathLabel(path), perPath,
                             answer == HandlerAnswer::kWrong
                                 ? "queryInterface's answer for it is wrong (above)"
                                 : "the plugin has no such handler"));
    }
  }
  return lines;
}

// Threads that a library the plugin uses started and left running are the library's, as a pool that
// serves the whole process is: named, and no fault of the plugin's.
std::string libraryThreadsNote(const char* threads) {
  return std::string(std::strchr(threads, ';') == nullptr ? "a thread" : "threads") +
         " that a library of the plugin's started still ran after the plugin was deleted: " + threads +
         " (a library's own, such as a pool that serves the process; not the plugin's to stop)";
}

struct CaseResult {
  CheckCase check;
  std::string fault;
  std::string signal;
};

void printJson(const std::string& path, const ChildReport& probe, const std::vector<CaseResult>& results,
               int failed, bool stressPassed, const std::string& libraryThreads) {
  std::string out =
      "{" + jsonMember("module", jsonString(path), true) + jsonMember("name", jsonString(probe.name)) +
      jsonMember("library", probe.library[0] != '\0' ? jsonString(probe.library) : "null") + ",\"cases\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CaseResult& result = results[i];
    const CheckCase& check = result.check;
    out += i == 0 ? "{" : ",{";
    out += jsonMember("case", std::to_string(i + 1), true) +
           jsonMember("kind", jsonString(kindLabel(check.kind)));
    out += jsonMember("handler", check.path >= 0 ? jsonString(pathLabel(check.path)) : "null");
    if (check.kind != CheckCase::kLifecycle) {
      out += jsonMember("width", std::to_string(check.shape.width)) +
             jsonMember("height", std::to_string(check.shape.height)) +
             jsonMember("stride", std::to_string(check.shape.stride)) +
             jsonMember("writable", check.writable ? "true" : "false");
    }
    out += jsonMember("passed", result.fault.empty() ? "true" : "false");
    out += jsonMember("fault", result.fault.empty() ? "null" : jsonString(result.fault));
    out += jsonMember("signal", result.signal.empty() ? "null" : jsonString(result.signal)) + "}";
  }
  out += "]" + jsonMember("passed", std::to_string(results.size() - static_cast<std::size_t>(failed))) +
         jsonMember("failed", std::to_string(failed)) +
         jsonMember("note", stressPassed ? jsonString(kStressCaveat) : "null") +
         jsonMember("library_threads", libraryThreads.empty() ? "null" : jsonString(libraryThreads)) + "}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int checkModule(const std::string& path, bool json, double seconds) {
  const ChildOutcome probe = probeModule(path, seconds);
  if (probe.report.refused != 0) {
    std::fprintf(stderr, "%s\n", escapeForTerminal(probe.report.text).c_str());
    return 2;
  }
  std::vector<CaseResult> results;
  int failed = 0;
  // The probe's own faults come first. A plugin that does not come up, forks or hangs would do so in
  // every case: it gets none.
  const std::string verdict = probeVerdict(probe, seconds);
  std::vector<CheckCase> cases;
  const bool noCases = probe.report.pluginMade == 0 || probe.report.forked != 0 ||
                       probe.leftARunningProcess || probe.end == ChildOutcome::kTimedOut;
  if (!verdict.empty() && noCases) {
    results.push_back({{CheckCase::kLifecycle, -1, kSmallShape, true}, verdict, ""});
    ++failed;
  } else {
    cases = planCases(probe.report);
  }
  if (probe.report.pluginMade != 0 && probe.report.threw == 0) {
    // queryInterface's faults, one a line: one failed case each.
    const std::string faults = probe.report.text;
    for (std::size_t start = 0; start < faults.size();) {
      const std::size_t end = std::min(faults.find('\n', start), faults.size());
      results.push_back(
          {{CheckCase::kLifecycle, -1, kSmallShape, true}, faults.substr(start, end - start), ""});
      ++failed;
      start = end + 1;
    }
  }
  std::string libraryThreads;  // the note on threads that a library of the plugin's left running
  bool stressRan = false;
  bool stressPassed = true;
  for (const CheckCase& check : cases) {
    const CaseFrames frames = makeCaseFrames(check);
    if (frames.empty()) {
      results.push_back({check, "the tool could not map a frame", ""});
      ++failed;
      continue;
    }
    const ChildOutcome outcome =
        runInChild([&](ChildReport& report) { runCase(path, check, frames, report); }, seconds);
    CaseResult result{check, findFault(check, outcome, findChanges(frames), seconds), ""};
    if (outcome.end == ChildOutcome::kSignalled) {
      result.signal = signalName(outcome.status);
    }
    failed += result.fault.empty() ? 0 : 1;
    if (check.kind == CheckCase::kLifecycle && outcome.report.libraryThreads[0] != '\0') {
      libraryThreads = libraryThreadsNote(outcome.report.libraryThreads);
    }
    if (check.kind == CheckCase::kStress) {
      stressRan = true;
      stressPassed = stressPassed && result.fault.empty();
    }
    results.push_back(result);
  }
  stressPassed = stressRan && stressPassed;
  if (json) {
    printJson(path, probe.report, results, failed, stressPassed, libraryThreads);
    return failed == 0 ? 0 : 1;
  }
  std::printf("module: %s\nname: %s\n", escapeForTerminal(path).c_str(),
              escapeForTerminal(probe.report.name).c_str());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].fault.empty()) {
      std::printf("case %zu (%s): %s\n", i + 1, kindLabel(results[i].check.kind),
                  escapeForTerminal(results[i].fault).c_str());
    }
  }
  for (const std::string& skipped : skippedCases(probe, noCases)) {
    std::printf("note: %s\n", skipped.c_str());
  }
  if (!libraryThreads.empty()) {
    std::printf("note: %s\n", escapeForTerminal(libraryThreads).c_str());
  }
  if (stressPassed) {
    std::printf("note: %s\n", kStressCaveat);
  }
  std::printf("%zu cases: %zu passed, %d failed\n", results.size(),
              results.size() - static_cast<std::size_t>(failed), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
