// Calls from records: the memory for open calls stays bounded whatever the log holds, and the times
// run on across a clock set forward.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classifier.h"
#include "LogRecord.h"
#include "Timeline.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

class CountingListener final : public TimelineListener {
 public:
  void callEnded(const Call& call) override { ++ends[static_cast<int>(call.how)]; }
  std::uint64_t ends[8] = {};
};

TEST(TimelineTest, GivesUpTheOldestThreadsBeyondTheOpenCallsItKeeps) {
  // One frame call opened on each of many threads that never end it, as threads that died do.
  Classifier classifier;
  CountingListener listener;
  Timeline timeline(listener);
  timeline.startFile(0);
  constexpr std::int32_t kThreads = 100000;
  for (std::int32_t thread = 1; thread <= kThreads; ++thread) {
    const std::string line = test::captureFrameRecord("2026-12-24 10:00:00.000", thread, true);
    Record record;
    ASSERT_EQ(parseLine(line, record).status, LineStatus::Record);
    const Classification what = classifier.classify(record);
    ASSERT_EQ(what.origin, Origin::Library);
    timeline.add(record, what, Position{0, static_cast<std::uint64_t>(thread)});
  }
  EXPECT_GE(timeline.threadsGivenUp(), kThreads - Timeline::kThreadsKept);
  EXPECT_EQ(listener.ends[static_cast<int>(CallEnd::GivenUp)], timeline.callsGivenUp());
  timeline.endFile();
  EXPECT_EQ(
      listener.ends[static_cast<int>(CallEnd::GivenUp)] + listener.ends[static_cast<int>(CallEnd::FileEnded)],
      static_cast<std::uint64_t>(kThreads));  // every call is counted once, none lost
}

// The good run's log spread over 4 s from start, with the records from the middle on later by jump on
// the clock: the skipped hour of a spring change, or a pause.
std::string spreadWithJump(Millis start, Millis jump) {
  std::vector<std::string> lines = test::splitLines(test::readFile(test::scenarioLog("good")));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Millis time = start + static_cast<Millis>(i) * 4000 / static_cast<Millis>(lines.size() - 1) +
                        (i >= lines.size() / 2 ? jump : 0);
    lines[i].replace(1, 23, formatDateTime(time));
  }
  const std::string log = test::scratchFile("jump.log");
  test::writeText(log, test::joinLines(lines));
  return log;
}

TEST(TimelineTest, RunsOnAcrossAClockSetForwardButNotAcrossAPause) {
  const struct {
    const char* name;
    Millis jump;
    const char* duration;  // as the summary shows it
    bool note;             // check notes a clock set forward
  } cases[] = {
      // Europe/Berlin, 2026-03-29: 01:59:59 is followed by 03:00:00.
      {"the spring change", 3600 * 1000, " (4.000 s)", true},
      {"a clock set forward by 1 h 30 min", 5400 * 1000, " (4.000 s)", true},
      {"a pause of 1 h 7 min", 4020 * 1000, " (67 min 4 s)", false},
      {"a pause of a few seconds past an hour", 3605 * 1000, " (60 min 9 s)", false},
  };
  for (const auto& c : cases) {
    const std::string log = spreadWithJump(toMillis(2026, 3, 29, 1, 59, 58, 0), c.jump);
    const test::ToolRun summary = test::runTool({"summary", log});
    EXPECT_NE(summary.out.find(c.duration), std::string::npos) << c.name << ":\n" << summary.out;
    if (c.note) {
      EXPECT_NE(summary.out.find("Warnings: none"), std::string::npos) << c.name << ":\n" << summary.out;
      EXPECT_EQ(summary.out.find(" min"), std::string::npos) << c.name << ":\n" << summary.out;
    }
    const test::ToolRun check = test::runTool({"check", log});
    EXPECT_EQ(check.out.find("note: the clock was set forward by ") != std::string::npos, c.note)
        << c.name << ":\n"
        << check.out;
  }
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
