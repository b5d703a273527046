// A call of three real processes, run as a user runs it: each participant's frames must arrive at every
// other one through VP8 with the plugins' work intact, matched by the stamp that the host draws in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CallTest.h"
#include "FrameStamp.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::calltest {
namespace {

TEST(WebRtcCall, EveryParticipantRendersTheOthersMaskedFramesThroughTheCodec) {
  const fs::path directory = freshDirectory("good");
  const fs::path raw = directory / "raw";
  const std::vector<std::string> arguments = {"--participants", std::to_string(kParticipants),
                                              "--frames",       std::to_string(kFrames),
                                              "--capture",      kPattern,
                                              "--raw-dir",      raw.string()};
  const HostStart start = host(directory, "call", arguments);
  Process call(gHostProgram, start.arguments, start.output);
  ASSERT_EQ(call.wait(std::chrono::seconds(240)), 0) << joined(start.arguments) << "\n"
                                                     << call.out() << call.err();
  const std::string out = call.out();
  std::printf("%s", out.c_str());
  const std::map<int, ParticipantSummary> all = summaries(out);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kParticipants)) << out;

  std::map<int, std::vector<Frame>> sent;
  for (const auto& [number, summary] : all) {
    sent[number] = readFrames(raw / ("participant" + std::to_string(number) + "-sent.i420"));
    // Each handler saw what its path delivered; the capture path ran on every frame sent.
    EXPECT_EQ(summary.counts.at("render latency probe"), summary.counts.at("render")) << summary.text;
    EXPECT_EQ(summary.counts.at("render frame counter"), summary.counts.at("render")) << summary.text;
    EXPECT_EQ(summary.counts.at("privacy mask"), summary.counts.at("capture")) << summary.text;
    EXPECT_EQ(static_cast<long>(sent[number].size()), summary.counts.at("capture")) << summary.text;
    ASSERT_EQ(summary.streams.size(), static_cast<std::size_t>(kParticipants - 1)) << summary.text;
    long streamFrames = 0;
    for (const StreamLine& stream : summary.streams) {
      streamFrames += stream.frames;
      EXPECT_GE(stream.frames, kMinReceived) << summary.text;
      EXPECT_TRUE(std::isfinite(stream.meanMs) && stream.meanMs > 0 && stream.worstMs >= stream.meanMs)
          << summary.text;
      EXPECT_FALSE(stream.stopped) << summary.text;
    }
    EXPECT_EQ(streamFrames, summary.counts.at("render")) << summary.text;
  }

  double worstSpread = 0;
  double worstPsnr = 99;
  for (const auto& [number, summary] : all) {
    for (const StreamLine& stream : summary.streams) {
      const std::vector<Frame>& source = sent[stream.peer];
      std::vector<Frame> received = readFrames(
          raw / ("participant" + std::to_string(number) + "-from" + std::to_string(stream.peer) + ".i420"));
      ASSERT_EQ(static_cast<long>(received.size()), stream.frames) << number << " from " << stream.peer;
      for (Frame& frame : received) {
        FrameStamp stamp;
        ASSERT_TRUE(readStamp(frame.view(), stamp))
            << "participant " << number << ": a frame of " << stream.peer << " lost its stamp";
        ASSERT_GE(stamp.number, 1u);
        ASSERT_LE(stamp.number, source.size());
        const Frame& original = source[stamp.number - 1];
        EXPECT_EQ(worstBlockSpread(original), 0.0)
            << "the sender's frame " << stamp.number << " is not masked";
        worstSpread = std::max(worstSpread, worstBlockSpread(frame));
        worstPsnr = std::min(worstPsnr, psnrOutsidePlugins(original, frame));
      }
    }
  }
  std::printf(
      "worst spread inside a mask block %.2f (at most %.1f), worst PSNR outside %.1f dB (at least %.1f)\n",
      worstSpread, kBlockSpread, worstPsnr, kMinPsnr);
  EXPECT_LE(worstSpread, kBlockSpread);
  EXPECT_GE(worstPsnr, kMinPsnr);

  // Every process logged; the tool counts their threads (host, capture, one per remote stream) and
  // finds nothing wrong.
  Process summary(gLogTool, summaryArguments(directory), {directory, "log-summary", {}});
  ASSERT_EQ(summary.wait(std::chrono::seconds(60)), 0) << summary.err();
  const std::string report = summary.out();
  test::Match threads;
  ASSERT_TRUE(test::search(report, "\n  ([0-9]+) threads\n", &threads)) << report;
  EXPECT_GE(std::stoi(threads[1]), kParticipants * (1 + 1 + (kParticipants - 1))) << report;
  // Nothing wrong but, at most, frame calls over the budget: a loaded machine or a sanitizer makes
  // those, and timing is not what this call checks.
  if (report.find("Warnings: none") == std::string::npos) {
    const std::size_t block = report.find("\nWarnings (");
    ASSERT_NE(block, std::string::npos) << report;
    std::size_t line = report.find('\n', block + 1);
    for (; line != std::string::npos && line + 1 < report.size() && report.compare(line + 1, 2, "  ") == 0;
         line = report.find('\n', line + 1)) {
      const std::string warning = report.substr(line + 1, report.find('\n', line + 1) - line - 1);
      // "a capture frame call took 44 ms, longer than the frame budget of…" or "2 capture frame calls
      // took longer than the frame budget of…"
      EXPECT_NE(warning.find("longer than the frame budget of "), std::string::npos) << report;
    }
  }
}

}  // namespace
}  // namespace zorv::skiv::examples::calltest
