// How a call ends: a participant that vanishes is noticed by the others, which name its stream,
// SIGTERM to the launcher ends every participant with its summary, and a call whose streams never
// flowed fails, while a source that is not live is paced to its frame rate.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "CallTest.h"
#include "support/SocketDirectory.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::calltest {
namespace {

TEST(WebRtcCall, TheOthersNoticeAKilledParticipantAndSayWhichStreamStopped) {
  const fs::path directory = freshDirectory("killed");
  const fs::path snapshots = directory / "snapshots";
  const test::SocketDirectory sockets;
  const std::string hub = "unix:" + (sockets.path / "hub.sock").string();
  const std::vector<std::string> common = {"--duration",       "60", "--snapshot-dir", snapshots.string(),
                                           "--snapshot-every", "10"};
  std::vector<std::string> launcher = {"--participants", "2", "--signal", hub};
  launcher.insert(launcher.end(), common.begin(), common.end());
  const HostStart launch = host(directory, "call", launcher);
  Process call(gHostProgram, launch.arguments, launch.output);
  // Participants 1 and 2 see each other; then a third joins by hand, and is seen by both.
  ASSERT_TRUE(waitForFile(snapshots, "participant1-from2-", std::chrono::seconds(60))) << call.err();
  ASSERT_TRUE(waitForFile(snapshots, "participant2-from1-", std::chrono::seconds(30))) << call.err();
  std::vector<std::string> joiner = {"--join", hub};
  joiner.insert(joiner.end(), common.begin(), common.end());
  const HostStart join = host(directory, "third", joiner);
  Process third(gHostProgram, join.arguments, join.output);
  for (const char* seen : {"participant1-from3-", "participant2-from3-", "participant3-from1-"}) {
    ASSERT_TRUE(waitForFile(snapshots, seen, std::chrono::seconds(60))) << seen << "\n" << third.err();
  }
  third.signal(SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(third.wait(std::chrono::seconds(10)), -1);  // died by the signal
  EXPECT_EQ(call.wait(std::chrono::seconds(30)), 1) << call.out() << call.err();
  const auto noticed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - killed);
  EXPECT_LE(noticed.count(), 10) << "the others took " << noticed.count() << " s to end";

  const std::string out = call.out();
  std::printf("%s", out.c_str());
  const std::map<int, ParticipantSummary> all = summaries(out);
  ASSERT_EQ(all.size(), 2u) << out;
  for (const auto& [number, summary] : all) {
    EXPECT_NE(summary.text.find("ended: the stream from participant 3 stopped"), std::string::npos)
        << summary.text;
    for (const StreamLine& stream : summary.streams) {
      EXPECT_GT(stream.frames, 0) << summary.text;
      EXPECT_EQ(stream.stopped, stream.peer == 3) << summary.text;
    }
  }
  Process summary(gLogTool, summaryArguments(directory), {directory, "log-summary", {}});
  ASSERT_EQ(summary.wait(std::chrono::seconds(60)), 0) << summary.err();
  std::printf("%s", summary.out().c_str());
  // The killed one's threads, and the survivors' threads of its stream, stopped while the others went on.
  EXPECT_TRUE(test::search(summary.out(), "render frames of thread [0-9]+ stopped for [0-9.]+ s"))
      << summary.out();
}

// Waits until each of the two has a picture of the other, so the signal hits a running call and
// the frame counts below can't be zero merely because it came too early.
TEST(WebRtcCall, SigtermEndsTheCallWithStatus0AndEverySummary) {
  const fs::path directory = freshDirectory("sigterm");
  const fs::path snapshots = directory / "snapshots";
  const HostStart start = host(directory, "call",
                               {"--participants", "2", "--duration", "60", "--snapshot-dir",
                                snapshots.string(), "--snapshot-every", "10"});
  Process call(gHostProgram, start.arguments, start.output);
  ASSERT_TRUE(waitForFile(snapshots, "participant1-from2-", std::chrono::seconds(60))) << call.err();
  ASSERT_TRUE(waitForFile(snapshots, "participant2-from1-", std::chrono::seconds(30))) << call.err();
  call.signal(SIGTERM);  // the launcher passes it on to each participant
  EXPECT_EQ(call.wait(std::chrono::seconds(30)), 0) << call.out() << call.err();
  const std::map<int, ParticipantSummary> all = summaries(call.out());
  ASSERT_EQ(all.size(), 2u) << call.out();
  for (const auto& [number, summary] : all) {
    // With two participants each has one remote stream. This must be an ASSERT, because the next
    // line indexes the first element.
    ASSERT_EQ(summary.streams.size(), 1u) << summary.text;
    EXPECT_GT(summary.streams[0].frames, 0) << summary.text;
    // The plugin must have counted as many frames as were rendered, even when the call is cut
    // short. at() throws for a missing row, so a summary without it fails instead of comparing two
    // zeros.
    EXPECT_EQ(summary.counts.at("render frame counter"), summary.counts.at("render")) << summary.text;
  }
}

TEST(WebRtcCall, ACallIsPacedToItsSourcesFrameRateAndFailsWhenNothingFlows) {
  constexpr int kSeconds = 3;
  const struct {
    const char* name;
    std::string capture;
    int status;
    const char* ended;  // in each participant's summary, or nullptr
  } cases[] = {
      // Not live: without pacing it runs as fast as it decodes, and the codec falls behind.
      {"a source that is not live",
       "videotestsrc pattern=zone-plate ! video/x-raw,width=320,height=240,framerate=30/1", 0, nullptr},
      // The links come up, but no frame ever reaches them.
      {"streams that never flow", std::string(kPattern) + " ! valve drop=true", 1,
       "ended: nothing was rendered from participant "},
  };
  for (const auto& c : cases) {
    const fs::path directory = freshDirectory("flow");
    const HostStart start = host(directory, "call",
                                 {"--participants", "2", "--duration", std::to_string(kSeconds),
                                  "--start-timeout", "60", "--capture", c.capture});
    Process call(gHostProgram, start.arguments, start.output);
    EXPECT_EQ(call.wait(std::chrono::seconds(90)), c.status) << c.name << "\n" << call.out() << call.err();
    const std::map<int, ParticipantSummary> all = summaries(call.out());
    ASSERT_EQ(all.size(), 2u) << c.name << "\n" << call.out();
    for (const auto& [number, summary] : all) {
      if (c.ended != nullptr) {
        EXPECT_NE(summary.text.find(c.ended), std::string::npos) << c.name << "\n" << summary.text;
        continue;
      }
      // 30 frames a second, give or take a link's start; unpaced, many times that.
      EXPECT_LE(summary.counts.at("capture"), 30 * kSeconds * 3 / 2) << c.name << "\n" << summary.text;
      ASSERT_EQ(summary.streams.size(), 1u) << summary.text;
      EXPECT_GT(summary.streams[0].frames, 30 * kSeconds / 2) << c.name << "\n" << summary.text;
    }
  }
}

}  // namespace
}  // namespace zorv::skiv::examples::calltest
