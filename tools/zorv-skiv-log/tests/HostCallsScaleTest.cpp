// The summary's cost per record stays the same however many host calls are open: a log that keeps
// thousands of calls open reads about as fast as one of as many records whose calls close.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "PrintableText.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

const char kGetPluginCount[] = "ZorvRTCAvPluginContainer::getPluginCount";
const char kAddPlugin[] = "ZorvRTCAvPluginManagerImp::addPlugin";
constexpr std::int32_t kHost = 7;
constexpr std::int32_t kCycler = 5;
constexpr int kOpenThreads = 4095;  // the most that the summary follows, with the one that cycles
constexpr int kCycles = 40000;

// A manager, then threads 100 on that each enter the first (a writing call) or another getPluginCount;
// they stay open while one thread runs getPluginCount kCycles times, or close before it when keptOpen
// is false: the same records either way.
std::string logOf(const std::string& name, bool keptOpen, const char* first) {
  std::vector<std::string> lines;
  int record = 0;
  auto add = [&](std::int32_t thread, const char* operation, bool enter) {
    const int ms = record++ / 100;
    lines.push_back(
        test::callRecord(format("2026-12-23 10:%02d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000),
                         thread, operation, enter));
  };
  add(kHost, "createZorvRtcAvPluginManager", true);
  add(kHost, "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp", true);
  add(kHost, "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp", false);
  add(kHost, "createZorvRtcAvPluginManager", false);
  for (int i = 0; i < kOpenThreads; ++i) {
    add(100 + i, i == 0 ? first : kGetPluginCount, true);
    if (!keptOpen) {
      add(100 + i, i == 0 ? first : kGetPluginCount, false);
    }
  }
  for (int i = 0; i < kCycles; ++i) {
    add(kCycler, kGetPluginCount, true);
    add(kCycler, kGetPluginCount, false);
  }
  for (int i = 0; keptOpen && i < kOpenThreads; ++i) {
    add(100 + i, i == 0 ? first : kGetPluginCount, false);
  }
  const std::string log = test::scratchFile(name);
  test::writeText(log, test::joinLines(lines));
  return log;
}

// The processor time that a summary of log takes, the least of three, and its overlap warning's text.
double secondsToRead(const std::string& log, std::string& overlap) {
  double least = 1e9;
  for (int run = 0; run < 3; ++run) {
    const std::clock_t start = std::clock();
    const std::vector<Warning> warnings = test::readLog({log})->summary.warnings();
    least = std::min(least, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    overlap.clear();
    for (const Warning& warning : warnings) {
      overlap = warning.kind == WarningKind::OverlappingHostCalls ? warning.text : overlap;
    }
  }
  return least;
}

TEST(HostCallsScaleTest, ReadsALogThatKeepsThousandsOfCallsOpenAsFastAsOneThatClosesThem) {
  ASSERT_FALSE(test::callRecord("2026-12-23 10:45:00.000", kHost, kGetPluginCount, true).empty());
  std::string overlap;
  const double closing = secondsToRead(logOf("closing.log", false, kGetPluginCount), overlap);
  EXPECT_EQ(overlap, "");
  const double open = secondsToRead(logOf("open.log", true, kGetPluginCount), overlap);
  EXPECT_EQ(overlap, "") << "read-only calls may overlap";
  // A walk over the open calls per record would make it thousands of times the work.
  EXPECT_LT(open, 4 * closing + 0.05) << "closing: " << closing << " s, open: " << open << " s";

  // One writing call among the open ones: each read-only call after it meets it.
  secondsToRead(logOf("one-writing.log", true, kAddPlugin), overlap);
  EXPECT_NE(
      overlap.find("getPluginCount on thread 101 began at 10:00:00.000 while addPlugin on thread 100 ran, "
                   "since 10:00:00.000 (" +
                   std::to_string(kOpenThreads - 1 + kCycles) + " times)"),
      std::string::npos)
      << overlap;
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
