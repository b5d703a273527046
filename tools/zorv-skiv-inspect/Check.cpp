// --check: every case runs the plugin in a child process of its own, on guarded frames, and ends as a
// pass or as one line that names the fault, the handler, the frame and the case.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// The bytes that a handler changed where no pixel is, as words, into report.text; report.changed is
// kChangedAsIfWidthWereStride when every changed padding byte lies where a width-wide stride puts pixels.
constexpr int32_t kChanged = 1;
constexpr int32_t kChangedAsIfWidthWereStride = 2;

void noteChanges(ChildReport& report, const GuardedFrame& frame) {
  static const char* const planes[] = {"Y", "U", "V"};
  std::string text;
  bool widthAsStride = false;
  for (const FrameChange& change : frame.changes()) {
    text += text.empty() ? "" : "; ";
    if (change.before) {
      text += format("wrote %lld bytes in front of the %s plane", static_cast<long long>(change.bytes),
                     planes[change.plane]);
    } else {
      const std::string rows = change.firstRow == change.lastRow
                                   ? format("row %d", change.firstRow)
                                   : format("rows %d to %d", change.firstRow, change.lastRow);
      text += format("wrote into the padding of %s of the %s plane (%lld bytes)", rows.c_str(),
                     planes[change.plane], static_cast<long long>(change.bytes));
      widthAsStride = widthAsStride || change.withinWidthTimesRows;
    }
  }
  if (!text.empty()) {
    report.changed = widthAsStride ? kChangedAsIfWidthWereStride : kChanged;
    putText(report.text, text.c_str());
  }
}

std::unique_ptr<GuardedFrame> makeFrame(ChildReport& report, FrameShape shape, bool writable,
                                        int64_t timeUs) {
  auto frame = std::make_unique<GuardedFrame>(shape, writable, timeUs);
  if (!frame->mapped()) {
    putText(report.text, "the tool could not map a frame");
    return nullptr;
  }
  frame->seal();
  watchFrame(frame.get());
  return frame;
}

// Each thread calls the handler on a frame of its own, as engine threads do.
void stress(ChildReport& report, const PluginSession& session, int path) {
  std::unique_ptr<GuardedFrame> frames[2] = {makeFrame(report, kSmallShape, true, 0),
                                             makeFrame(report, kSmallShape, true, 0)};
  if (!frames[0] || !frames[1]) {
    return;
  }
  std::atomic<bool> threw{false};  // relaxed: read after the joins, which order it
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
      threw.store(true, std::memory_order_relaxed);
    }
  };
  enterStage(report, Stage::kCall);
  std::thread other(calls, frames[1].get());
  calls(frames[0].get());
  other.join();
  enterStage(report, Stage::kBetweenCalls);
  if (threw.load(std::memory_order_relaxed)) {
    report.threw = 1;
    putText(report.text, (std::string(pathLabel(path)) + " handler threw under two threads at once").c_str());
    return;
  }
  noteChanges(report, *frames[0]);
  if (report.changed == 0) {
    noteChanges(report, *frames[1]);
  }
}

void runCase(const std::string& module, const CheckCase& check, ChildReport& report) {
  PluginSession session;
  if (!bringUp(module, report, session)) {
    return;
  }
  switch (check.kind) {
    case CheckCase::kFrame: {
      const auto frame = makeFrame(report, check.shape, check.writable, 1000000);
      if (frame && callHandler(report, session, check.path, frame->descriptor(), frame->renderTime())) {
        noteChanges(report, *frame);
      }
      return;
    }
    case CheckCase::kKeptPointer: {
      // The first frame becomes unreadable once its call returns; a handler that kept it is caught in
      // the second call, or by a thread of its own, soon after.
      const auto first = makeFrame(report, check.shape, true, 1000000);
      const auto second = makeFrame(report, check.shape, true, 1033333);
      if (!first || !second ||
          !callHandler(report, session, check.path, first->descriptor(), first->renderTime())) {
        return;
      }
      first->retire();
      if (callHandler(report, session, check.path, second->descriptor(), second->renderTime())) {
        second->retire();
        usleep(20000);
      }
      return;
    }
    case CheckCase::kStress:
      stress(report, session, check.path);
      return;
    case CheckCase::kLifecycle: {
      const auto frame = makeFrame(report, check.shape, true, 1000000);
      if (!frame) {
        return;
      }
      for (int path : {kCapturePath, kRenderPath}) {
        const bool has = path == kCapturePath ? session.capture != nullptr : session.render != nullptr;
        if (has && !callHandler(report, session, path, frame->descriptor(), frame->renderTime())) {
          return;
        }
      }
      frame->retire();
      tearDown(report, session);
      return;
    }
  }
}

// The fault line of a case that failed, without its case tag, or empty when it passed.
std::string findFault(const CheckCase& check, const ChildOutcome& outcome) {
  const ChildReport& report = outcome.report;
  const std::string handler =
      check.path >= 0 ? std::string(pathLabel(check.path)) + " handler" : "the plugin";
  const std::string shape =
      check.kind == CheckCase::kLifecycle ? "" : describeShape(check.shape, check.writable);
  std::string verdict = describeEnd(outcome, handler, shape, kCaseSeconds);
  if (!verdict.empty()) {
    return check.kind == CheckCase::kStress ? verdict + ", under two threads at once" : verdict;
  }
  if (report.pluginMade == 0) {
    return std::string("the plugin could not be made again: ") + report.text;
  }
  if (report.threw != 0) {
    return report.stage == Stage::kDestructor || check.kind == CheckCase::kLifecycle
               ? std::string(report.text)
               : std::string(report.text) + " on " + shape;
  }
  if (report.changed != 0) {
    return handler + " " + report.text + " of " + shape +
           (report.changed == kChangedAsIfWidthWereStride ? ", as if the stride were the width" : "") +
           (check.kind == CheckCase::kStress ? ", under two threads at once" : "");
  }
  if (check.kind == CheckCase::kLifecycle && report.staticPlugin != 0) {
    return probeVerdict(outcome);
  }
  return {};
}

struct CaseResult {
  CheckCase check;
  std::string fault;
  std::string signal;
};

void printJson(const std::string& path, const ChildReport& probe, const std::vector<CaseResult>& results,
               int failed, bool stressPassed) {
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
         jsonMember("note", stressPassed ? jsonString(kStressCaveat) : "null") + "}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int checkModule(const std::string& path, bool json) {
  const ChildOutcome probe = probeModule(path);
  if (probe.report.refused != 0) {
    std::fprintf(stderr, "%s\n", escapeForTerminal(probe.report.text).c_str());
    return 2;
  }
  std::vector<CaseResult> results;
  int failed = 0;
  // The probe's own faults come first. A plugin that does not come up, forks or hangs would do so in
  // every case: it gets none.
  const std::string verdict = probeVerdict(probe);
  std::vector<CheckCase> cases;
  const bool noCases = probe.report.pluginMade == 0 || probe.report.forked != 0 ||
                       probe.leftARunningProcess || probe.end == ChildOutcome::kTimedOut;
  if (!verdict.empty() && noCases) {
    results.push_back({{CheckCase::kLifecycle, -1, kSmallShape, true}, verdict, ""});
    ++failed;
  } else {
    cases = planCases(probe.report);
  }
  if (probe.report.pluginMade != 0 && probe.report.threw == 0 && probe.report.text[0] != '\0') {
    std::string wrong = probe.report.text;
    wrong.pop_back();  // one line each, the last one ending in a newline
    results.push_back({{CheckCase::kLifecycle, -1, kSmallShape, true}, wrong, ""});
    ++failed;
  }
  bool stressRan = false;
  bool stressPassed = true;
  for (const CheckCase& check : cases) {
    const ChildOutcome outcome =
        runInChild([&](ChildReport& report) { runCase(path, check, report); }, kCaseSeconds);
    CaseResult result{check, findFault(check, outcome), ""};
    if (outcome.end == ChildOutcome::kSignalled) {
      result.signal = signalName(outcome.status);
    }
    failed += result.fault.empty() ? 0 : 1;
    if (check.kind == CheckCase::kStress) {
      stressRan = true;
      stressPassed = stressPassed && result.fault.empty();
    }
    results.push_back(result);
  }
  stressPassed = stressRan && stressPassed;
  if (json) {
    printJson(path, probe.report, results, failed, stressPassed);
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
