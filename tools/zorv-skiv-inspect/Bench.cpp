// --bench: each handler's cost per frame at four sizes, measured in a child process per size, with a
// steady clock, on a frame that the warm-up calls have brought into the caches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "FrameArena.h"
#include "Modes.h"
#include "PluginSession.h"
#include "Report.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

struct BenchSize {
  int32_t width;
  int32_t height;
};
// A plugin with both handlers gets eight measurements, each in its own child with its own time
// limit.
const BenchSize kBenchSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};

constexpr int kWarmUpCalls = 5;
constexpr int kMeasuredCalls = kMaxSamples;  // at most, per size
constexpr int kBenchSeconds = 10;            // the child's time limit, past the measuring time
const double kFrameRates[] = {30.0, 60.0};

// One handler at one size: the per-call times in microseconds, or the fault that ended the run.
struct Measurement {
  // Which handler, kCapturePath or kRenderPath, not a file path.
  int path;
  BenchSize size;
  std::vector<double> samples;
  // Both stay 0 when fault is set, so readers test fault first.
  double median = 0;
  double p99 = 0;
  std::string fault;
};

// Warms up for at most kWarmUpCalls within the measuring time, then measures until it has passed, at
// least once.
void measure(const std::string& module, int path, BenchSize size, std::chrono::milliseconds time,
             ChildReport& report) {
  // Runs in the child. Every early return leaves report to tell why, and benchModule turns a run
  // that threw or has no sample into a fault.
  PluginSession session;
  if (!bringUp(module, report, session)) {
    return;
  }
  // The stride equals the width, so the frame has no padding, and it is writable.
  GuardedFrame frame({size.width, size.height, size.width}, true, 1000000);
  if (!frame.mapped()) {
    putText(report.text, "the tool could not map a frame");
    return;
  }
  // Warm-up has a deadline of its own, as long as the measuring time, so a slow handler may get
  // fewer than kWarmUpCalls.
  const auto warmedUp = std::chrono::steady_clock::now() + time;
  for (int call = 0; call < kWarmUpCalls && std::chrono::steady_clock::now() < warmedUp; ++call) {
    if (!callHandler(report, session, path, frame.descriptor(), frame.renderTime())) {
      return;
    }
  }
  const auto until = std::chrono::steady_clock::now() + time;
  // The first condition lets one call through even if the deadline has already passed; a fast
  // handler stops at kMeasuredCalls instead of the deadline.
  while (report.sampleCount == 0 ||
         (report.sampleCount < kMeasuredCalls && std::chrono::steady_clock::now() < until)) {
    // The clock is read outside callHandler, so its own work around the handler is part of each
    // sample.
    const auto start = std::chrono::steady_clock::now();
    if (!callHandler(report, session, path, frame.descriptor(), frame.renderTime())) {
      return;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    report.samples[report.sampleCount++] = took.count();
  }
}

// The value below which a share of the sorted samples lie.
double quantile(const std::vector<double>& sorted, double share) {
  // Rounds the rank up, while the missing millionth keeps a tiny floating-point excess from adding
  // a rank. 200 samples at 0.99 give 198.999999, so rank 198; 10 samples give 10.899999, so rank
  // 10, the largest.
  const std::size_t rank = static_cast<std::size_t>(share * static_cast<double>(sorted.size()) + 0.999999);
  // Ranks count from 1 and are clamped to the samples. sorted must not be empty, or the index
  // would wrap below 0.
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// In microseconds like the samples, so that a median divides by it directly: 30 fps gives 33333.3.
double budgetUs(double rate) {
  return 1e6 / rate;
}

std::string sizeText(BenchSize size) {
  return format("%d\xC3\x97%d", size.width, size.height);
}

// text, padded with spaces to width columns; × takes two bytes and one column.
std::string padded(const std::string& text, std::size_t width, bool right) {
  std::size_t columns = 0;
  for (char byte : text) {
    // Counts every byte but UTF-8 continuation bytes. 640×360 is 8 bytes and 7 columns, so a width
    // of 11 adds 4 spaces, where printf's own padding would count bytes and add 3.
    columns += (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u ? 1 : 0;
  }
  const std::string spaces(columns < width ? width - columns : 0, ' ');
  return right ? spaces + text : text + spaces;
}

// A time in microseconds: in s from 1 s on, in ms from 1 ms on and in µs below.
std::string timeText(double us) {
  // The unit is chosen before rounding: 1500 prints as 1.500 ms, but 999.999 as 1000.00 µs.
  return us >= 1e6    ? format("%.3f s", us / 1e6)
         : us >= 1000 ? format("%.3f ms", us / 1000)
                      : format("%.2f \xC2\xB5s", us);
}

void printTable(const std::vector<Measurement>& measurements) {
  std::printf("handler  size        frames     median        p99       30 fps       60 fps\n");
  // Indexed like kFrameRates: 30 fps first, then 60.
  int over[2] = {0, 0};
  int measured = 0;
  for (const Measurement& m : measurements) {
    if (!m.fault.empty()) {
      std::printf("%-8s %s %s\n", pathLabel(m.path), padded(sizeText(m.size), 11, false).c_str(),
                  escapeForTerminal(m.fault).c_str());
      continue;
    }
    ++measured;
    std::string shares;
    for (int rate = 0; rate < 2; ++rate) {
      // A median of 20000 µs is 60.0% of the 30 fps budget and 120.0% of the 60 fps one, so only
      // the second is marked over. Exactly 100% is not over.
      const double share = m.median / budgetUs(kFrameRates[rate]);
      over[rate] += share > 1.0 ? 1 : 0;
      shares += padded(format("%.1f%%%s", share * 100, share > 1.0 ? " over" : ""), 13, true);
    }
    std::printf("%-8s %s %6zu %s %s%s\n", pathLabel(m.path), padded(sizeText(m.size), 11, false).c_str(),
                m.samples.size(), padded(timeText(m.median), 10, true).c_str(),
                padded(timeText(m.p99), 10, true).c_str(), shares.c_str());
  }
  // A size that was not measured is over budget: nothing shows that its handler keeps up.
  const int faulted = static_cast<int>(measurements.size()) - measured;
  const int total = static_cast<int>(measurements.size());
  if (faulted > 0) {
    std::printf("not measured: %d of %d, where the handler crashed, threw or did not return\n", faulted,
                total);
  }
  // With no median at all, the fault rows and the line above say everything, and no budget line
  // follows.
  if (measured == 0) {
    return;
  }
  if (over[0] + over[1] + faulted == 0) {
    std::printf(
        "within budget: every median under the 30 and 60 fps budgets (33.3 ms and 16.7 ms a frame)\n");
  } else {
    const std::string counting = faulted == 0 ? ""
                                 : faulted == 1
                                     ? ", counting the one size that was not measured"
                                     : format(", counting the %d sizes that were not measured", faulted);
    // Faulted sizes count at both rates: of 8 sizes with 1 faulted and 2 over at 60 fps only, this
    // reads 1 of 8 at 30 fps and 3 of 8 at 60 fps.
    std::printf("over budget: %d of %d at 30 fps (33.3 ms a frame), %d of %d at 60 fps (16.7 ms a frame)%s\n",
                over[0] + faulted, total, over[1] + faulted, total, counting.c_str());
  }
}

void printJson(const std::string& path, const ChildReport& probe,
               const std::vector<Measurement>& measurements) {
  std::string out = "{" + jsonMember("module", jsonString(path), true) +
                    jsonMember("name", jsonString(probe.name)) + ",\"measurements\":[";
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const Measurement& m = measurements[i];
    out += i == 0 ? "{" : ",{";
    out += jsonMember("handler", jsonString(pathLabel(m.path)), true) +
           jsonMember("width", std::to_string(m.size.width)) +
           jsonMember("height", std::to_string(m.size.height)) +
           jsonMember("frames", std::to_string(m.samples.size()));
    // Medians and budget shares are left out for a faulted size, so that its zeros are not read as
    // times; the fault member is written either way.
    if (m.fault.empty()) {
      out += jsonMember("median_ms", format("%.6f", m.median / 1000)) +
             jsonMember("p99_ms", format("%.6f", m.p99 / 1000));
      for (double rate : kFrameRates) {
        const double share = m.median / budgetUs(rate);
        out += jsonMember(format("share_of_%.0f_fps_budget", rate).c_str(), format("%.6f", share)) +
               jsonMember(format("over_%.0f_fps_budget", rate).c_str(), share > 1.0 ? "true" : "false");
      }
    }
    out += jsonMember("fault", m.fault.empty() ? "null" : jsonString(m.fault)) + "}";
  }
  std::fputs((out + "]}\n").c_str(), stdout);
}

}  // namespace

// Returns 2 when the module is refused, 1 when no plugin could be made or a measurement faulted,
// and 0 otherwise. Being over budget, or having no handler to measure, does not change the result.
int benchModule(const std::string& path, bool json, int milliseconds, double seconds) {
  const std::chrono::milliseconds time(milliseconds);
  // Covers the warm-up and the measuring, each up to milliseconds long: 500 ms gives 10 + 1 = 11
  // s. The division drops fractions, so 750 ms gives 11 s as well.
  const int limit = kBenchSeconds + 2 * milliseconds / 1000;
  const ChildOutcome probe = probeModule(path, seconds);
  if (probe.report.refused != 0) {
    std::fprintf(stderr, "%s\n", escapeForTerminal(probe.report.text).c_str());
    return 2;
  }
  const std::string verdict = probeVerdict(probe, seconds);
  // A verdict ends the run only if no plugin was made; with a plugin made, measuring goes on.
  if (!verdict.empty() && probe.report.pluginMade == 0) {
    std::fprintf(stderr, "%s: %s\n", escapeForTerminal(path).c_str(), escapeForTerminal(verdict).c_str());
    return 1;
  }
  std::vector<Measurement> measurements;
  bool faulted = false;
  for (int handler : {kCapturePath, kRenderPath}) {
    // A handler the plugin does not offer gets no entry, so it counts neither as a fault nor in
    // the totals.
    if (static_cast<HandlerAnswer>(probe.report.answers[handler]) != HandlerAnswer::kHandler) {
      continue;
    }
    for (const BenchSize& size : kBenchSizes) {
      // A fresh child for each handler and size, so a crash or hang costs one measurement and the
      // next starts with a newly loaded plugin.
      const ChildOutcome outcome =
          runInChild([&](ChildReport& report) { measure(path, handler, size, time, report); }, limit);
      Measurement m{handler, size, {}, 0, 0, {}};
      m.fault = describeEnd(outcome, std::string(pathLabel(handler)) + " handler",
                            format("a %s frame", sizeText(size).c_str()), limit);
      if (outcome.end == ChildOutcome::kTimedOut && outcome.report.stage == Stage::kCall &&
          outcome.report.calls > 0) {
        // How slow the handler is where it does return, so that a slow one is told from a stuck one.
        m.fault +=
            format("; %d call%s returned before, the slowest in %s", outcome.report.calls,
                   outcome.report.calls == 1 ? "" : "s", timeText(outcome.report.slowestCallUs).c_str());
      }
      // A child can end normally and still have failed: the handler threw, or the run stopped
      // before its first sample. A fault from describeEnd takes precedence.
      if (m.fault.empty() && (outcome.report.threw != 0 || outcome.report.sampleCount == 0)) {
        m.fault = outcome.report.text[0] != '\0' ? outcome.report.text : "no call was measured";
      }
      // Copied for a faulted run too, so the JSON frames count shows how many calls were timed
      // before the fault.
      m.samples.assign(outcome.report.samples, outcome.report.samples + outcome.report.sampleCount);
      if (m.fault.empty()) {
        // A non-empty sample list is certain here, as quantile needs, because a run without
        // samples was given a fault above.
        std::vector<double> sorted = m.samples;
        std::sort(sorted.begin(), sorted.end());
        m.median = quantile(sorted, 0.5);
        m.p99 = quantile(sorted, 0.99);
      }
      faulted = faulted || !m.fault.empty();
      measurements.push_back(m);
    }
  }
  if (json) {
    printJson(path, probe.report, measurements);
  } else {
    std::printf("module: %s\nname: %s\n", escapeForTerminal(path).c_str(),
                escapeForTerminal(probe.report.name).c_str());
    if (measurements.empty()) {
      std::printf("no handler to measure\n");
    } else {
      printTable(measurements);
    }
  }
  return faulted ? 1 : 0;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
