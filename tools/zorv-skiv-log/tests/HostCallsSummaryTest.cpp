// Summaries of production logs that show how the host's calls met the frames and each other, made
// record by record as the library writes them: a release while frames arrive, host calls at once on two
// threads, and the checked library's true counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "PrintableText.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::int32_t kHost = 7;
constexpr std::int32_t kOtherHost = 9;
constexpr std::int32_t kEngine = 8;

const char kRelease[] = "ZorvRTCAvPluginManagerImp::release";
const char kAddPlugin[] = "ZorvRTCAvPluginManagerImp::addPlugin";
const char kEnableCapture[] = "ZorvRTCAvPluginManagerImp::enableCapture";
const char kGetPluginCount[] = "ZorvRTCAvPluginContainer::getPluginCount";
const char kCaptureFrame[] = "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame";
const char kSetCapturePlugins[] = "ZorvRTCAvPluginManagerImp::setCapturePlugins";
const char kConstructor[] = "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp";

// One record: Enter (+) or Exit (-) of operation on thread, at millisecond ms of the run.
struct Step {
  int ms;
  std::int32_t thread;
  const char* operation;
  bool enter;
};

// The log of a manager built on the host's thread, then the steps.
std::string logOf(const char* name, const std::vector<Step>& steps) {
  std::vector<std::string> lines;
  auto add = [&lines](int ms, std::int32_t thread, const std::string& operation, bool enter) {
    lines.push_back(test::callRecord(format("2026-12-23 10:45:%02d.%03d", ms / 1000, ms % 1000), thread,
                                     operation, enter));
    EXPECT_FALSE(lines.back().empty()) << operation;
  };
  add(0, kHost, "createZorvRtcAvPluginManager", true);
  add(0, kHost, "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp", true);
  add(0, kHost, "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp", false);
  add(0, kHost, "createZorvRtcAvPluginManager", false);
  for (const Step& step : steps) {
    add(step.ms, step.thread, step.operation, step.enter);
  }
  const std::string log = test::scratchFile(name);
  test::writeText(log, test::joinLines(lines));
  return log;
}

// The host enables capture, then sets the capture list, and a frame goes through.
const std::vector<Step> kSetWhileEnabled = {
    {10, kHost, kEnableCapture, true},     {10, kHost, kEnableCapture, false},
    {11, kHost, kSetCapturePlugins, true}, {11, kHost, kSetCapturePlugins, false},
    {12, kEngine, kCaptureFrame, true},    {12, kEngine, kCaptureFrame, false}};

// The steps of first, then those of rest.
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

struct HostCallCase {
  const char* name;
  std::vector<Step> steps;
  WarningKind kind;
  bool named;          // whether the summary gives a warning of kind
  const char* phrase;  // in it, when it does
};

const HostCallCase kHostCallCases[] = {
    {"release-under-frames",
     {{10, kEngine, kCaptureFrame, true},
      {11, kHost, kRelease, true},
      {12, kEngine, kCaptureFrame, false},
      {13, kEngine, kCaptureFrame, true},
      {14, kEngine, kCaptureFrame, false},
      {15, kHost, kRelease, false}},
     WarningKind::TeardownUnderFrames,
     true,
     "release on thread 7 came while the engine still delivered frames: a capture frame of thread 8 ran at "
     "10:45:00.011 (line 6) inside it, 2 frames of other threads in all; "},
    {"log-ends-inside-release",
     {{11, kHost, kRelease, true}, {13, kEngine, kCaptureFrame, true}, {14, kEngine, kCaptureFrame, false}},
     WarningKind::TeardownUnderFrames,
     true,
     "a capture frame of thread 8 ran at 10:45:00.013 (line 6) inside it, 1 frame of other threads in all, "
     "and the log ends inside it"},
    {"release-after-frames",
     {{10, kEngine, kCaptureFrame, true},
      {12, kEngine, kCaptureFrame, false},
      {13, kHost, kRelease, true},
      {15, kHost, kRelease, false}},
     WarningKind::TeardownUnderFrames,
     false,
     ""},
    {"host-calls-at-once",
     {{10, kHost, kAddPlugin, true},
      {11, kOtherHost, kEnableCapture, true},
      {12, kOtherHost, kEnableCapture, false},
      {13, kHost, kAddPlugin, false}},
     WarningKind::OverlappingHostCalls,
     true,
     "host calls ran at once on two threads: enableCapture on thread 9 began at 10:45:00.011 while addPlugin "
     "on thread 7 ran, since 10:45:00.010 (1 time)"},
    {"counts-at-once",
     {{10, kHost, kGetPluginCount, true},
      {11, kOtherHost, kGetPluginCount, true},
      {12, kOtherHost, kGetPluginCount, false},
      {13, kHost, kGetPluginCount, false}},
     WarningKind::OverlappingHostCalls,
     false,
     ""},
    // A handler's call on the frame's thread is no host call, whatever the host does meanwhile.
    {"handler-call-beside-a-host-call",
     {{10, kHost, kAddPlugin, true},
      {11, kEngine, kCaptureFrame, true},
      {11, kEngine, kEnableCapture, true},
      {11, kEngine, kEnableCapture, false},
      {12, kEngine, kCaptureFrame, false},
      {13, kHost, kAddPlugin, false}},
     WarningKind::OverlappingHostCalls,
     false,
     ""},
    // A frame that went through after the switch shows the path was on when the list changed...
    {"plugins-set-while-enabled", kSetWhileEnabled, WarningKind::PluginsSetWhileEnabled, true,
     "setCapturePlugins was called while the capture path was enabled (1 call)"},
    // ...unless another process's manager shares the file, whose frames may be the ones that went.
    {"plugins-set-beside-another-manager",
     then({{5, kOtherHost, kConstructor, true}, {5, kOtherHost, kConstructor, false}}, kSetWhileEnabled),
     WarningKind::PluginsSetWhileEnabled, false, ""},
};

TEST(HostCallsSummaryTest, NamesReleaseUnderFramesAndHostCallsAtOnceFromTheRecordsAlone) {
  for (const HostCallCase& c : kHostCallCases) {
    const auto read = test::readLog({logOf((std::string(c.name) + ".log").c_str(), c.steps)});
    const std::vector<Warning> warnings = read->summary.warnings();
    std::ostringstream text;
    read->summary.render(text);
    const auto found = std::find_if(warnings.begin(), warnings.end(),
                                    [&](const Warning& warning) { return warning.kind == c.kind; });
    ASSERT_EQ(found != warnings.end(), c.named) << c.name << ":\n" << text.str();
    if (c.named) {
      EXPECT_NE(found->text.find(c.phrase), std::string::npos) << c.name << ": " << found->text;
    }
    const bool unreleased = std::any_of(warnings.begin(), warnings.end(), [](const Warning& warning) {
      return warning.kind == WarningKind::NoRelease;
    });
    EXPECT_FALSE(unreleased && c.kind == WarningKind::TeardownUnderFrames)
        << c.name << ": a release under way is no missing release:\n"
        << text.str();
  }
}

const char kCheckRecord[] = "[2026-12-23 10:45:01.600|rtc plugin check|Checks.cpp:300|";

// The checked library's count records of one breach: the thread that wrote each, its site, and its count.
struct CountRecord {
  std::int32_t thread;
  const char* site;
  int seen;
};
struct TrueCountCase {
  const char* name;
  std::vector<CountRecord> records;
  const char* count;  // as the warning gives it
};
const TrueCountCase kTrueCountCases[] = {
    {"no count record: the highest that the lines gave", {}, "8 times"},
    {"at release, then at close, from one thread: each site's latest",
     {{7, "capture handler 'mask'", 9}, {7, "render handler 'clock'", 1}, {7, "capture handler 'mask'", 10}},
     "11 times"},
    {"a forked child counts again from its own start",
     {{7, "capture handler 'mask'", 10}, {42, "capture handler 'mask'", 3}},
     "13 times"},
    {"release on a host thread, then the process's end on its main thread",
     {{7, "capture handler 'mask'", 10}, {1, "capture handler 'mask'", 12}},
     "12 times"},
};

TEST(HostCallsSummaryTest, CountsEachBreachByItsTrueCountsPerSite) {
  const std::string named =
      "a slow handler: capture handler #1 took 50.0 ms on thread 8, over the frame "
      "budget of 33 ms (rule: a frame handler returns within the frame budget); seen 8 times";
  for (const TrueCountCase& c : kTrueCountCases) {
    std::vector<std::string> lines{kCheckRecord + std::string("7] ") + named};
    for (const CountRecord& record : c.records) {
      lines.push_back(kCheckRecord + std::to_string(record.thread) +
                      "] a slow handler in all: " + record.site + "; seen " + std::to_string(record.seen) +
                      (record.seen == 1 ? " time" : " times"));
    }
    const std::string log = test::scratchFile("true-counts.log");
    test::writeText(log, test::joinLines(lines));
    const std::vector<Warning> warnings = test::readLog({log})->summary.warnings();
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].text.find(std::string("named \"a slow handler\" ") + c.count +
                                    ", the first: capture handler #1 took 50.0 ms"),
              std::string::npos)
        << c.name << ": " << warnings[0].text;
  }
}

#if defined(ZORV_SKIV_CHECKED_LIBRARY_FILE)
// Read with the checked library's own call sites, its records are breaches, not failures of its
// reporting function: one grouped warning, however many records.
TEST(HostCallsSummaryTest, TellsACheckedLogReadWithItsLibraryAsBreachesOnly) {
  const test::ToolRun sites = test::runTool({"sites", "--library", ZORV_SKIV_CHECKED_LIBRARY_FILE});
  std::string site;
  for (const std::string& line : test::splitLines(sites.out)) {
    if (line.find("rtc plugin check") != std::string::npos || line.rfind("Checks.cpp:", 0) == 0) {
      site = line.substr(0, line.find(' '));
      break;
    }
  }
  ASSERT_FALSE(site.empty()) << sites.out;
  std::vector<std::string> lines;
  for (int record = 1; record <= 5; ++record) {
    lines.push_back("[2026-12-23 10:45:01.60" + std::to_string(record) + "|rtc plugin check|" + site +
                    "|7] a call after release: enableCapture on thread 7 after release (rule: after release "
                    "the host calls only release); seen " +
                    std::to_string(record) + " times");
  }
  const std::string log = test::scratchFile("checked.log");
  test::writeText(log, test::joinLines(lines));
  const test::ToolRun run = test::runTool({"summary", "--library", ZORV_SKIV_CHECKED_LIBRARY_FILE, log});
  EXPECT_NE(run.out.find("\nWarnings (1)\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("failed:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"a call after release\" 5 times"), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
