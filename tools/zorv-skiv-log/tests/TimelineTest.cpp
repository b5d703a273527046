// Calls from records: the memory for open calls stays bounded whatever the log holds.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
