// How runs of the GStreamer host end: bad input, a source that ends, a slow render side, an error while
// streaming, a stop signal, and its help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GStreamerHostTest.h"
#include "support/LogFiles.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::gsttest {
namespace {

using test::readFile;

struct BadInputCase {
  const char* tag;
  std::vector<std::string> arguments;
  const char* message;
};
const BadInputCase kBadInputCases[] = {
    {"unparsable_capture", {"--capture", "videotestsrc ! ! identity"}, "capture pipeline: "},
    {"capture_element_not_installed",
     {"--capture", "zorvnosuchsrc"},
     "element 'zorvnosuchsrc' is not installed"},
    {"render_element_not_installed",
     {"--render", "videotestsrc ! zorvnosuchfilter"},
     "render pipeline: element 'zorvnosuchfilter' is not installed"},
    {"sink_not_installed", {"--sink", "zorvnosuchsink"}, "element 'zorvnosuchsink' is not installed"},
    {"capture_without_a_source",
     {"--capture", "videoconvert ! videoflip"},
     "capture pipeline: \"videoconvert ! videoflip\" has no source element"},
    {"render_without_a_source",
     {"--render", "videoconvert"},
     "render pipeline: \"videoconvert\" has no source"},
    {"source_that_fails_to_start",
     {"--capture", "filesrc location=/nonexistent/clip.mp4 ! decodebin"},
     "failed to start: capture pipeline: filesrc0: "},
    {"zero_frames", {"--frames", "0"}, "bad value for --frames: '0'"},
    {"missing_value", {"--capture"}, "--capture needs a value"},
    {"stray_argument", {"videotestsrc"}, "unexpected argument 'videotestsrc'"},
    {"unknown_plugin", {"--plugins", "mask,blur"}, "unknown plugin 'blur'"},
};

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, ExitsWith2AndSaysWhatIsWrongInOneLine) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_bad." + std::to_string(getpid()));
  fs::create_directories(directory);
  std::vector<std::string> arguments = {"--duration", "10"};  // so that nothing waits, should a case run
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const HostRun run = runHost(arguments, directory, std::chrono::seconds(30));
  fs::remove_all(directory);
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(kBadInputCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& param) {
                           return std::string(param.param.tag);
                         });

// One row per way of ending a run early, while the pipelines may still be on their way to playing.
struct EarlyEndCase {
  const char* tag;
  std::vector<std::string> arguments;
};
const EarlyEndCase kEarlyEndCases[] = {
    {"first_live_frame", {"--frames", "1"}},
    {"first_frame_of_a_file_like_source", {"--frames", "1", "--capture", "videotestsrc"}},
    {"first_frame_with_a_render_source_of_its_own",
     {"--frames", "1", "--render", "videotestsrc is-live=true"}},
    {"second_frame", {"--frames", "2"}},
};

class EarlyEndTest : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEndTest, PassesExactlyThoseFramesAndExits0) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_early." + std::to_string(getpid()));
  fs::create_directories(directory);
  const HostRun run = runHost(GetParam().arguments, directory, std::chrono::seconds(20));
  fs::remove_all(directory);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(summaryCount(run.out, "capture"), std::stol(GetParam().arguments[1])) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyEndTest, ::testing::ValuesIn(kEarlyEndCases),
                         [](const ::testing::TestParamInfo<EarlyEndCase>& param) {
                           return std::string(param.param.tag);
                         });

// The worst capture-to-render time in the host's summary, in microseconds, or -1.
long worstLatencyUs(const std::string& out) {
  test::Match match;
  return test::search(out, "worst (-?[0-9]+) us", &match) ? std::stol(match[1]) : -1;
}

TEST(SlowRenderTest, FramesWaitForTheRenderSideOnlyASecondOfCaptureAtMost) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_slow." + std::to_string(getpid()));
  fs::create_directories(directory);
  // 100 frames a second are sent for 4 s, and the sink takes 20 ms a frame. Queued without bound, the
  // last frames would wait 4 s; a second of capture, 100 frames, waits 2 s.
  const HostRun run = runHost({"--frames", "400", "--plugins", "latency", "--capture",
                               "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=100/1",
                               "--sink", "identity sleep-time=20000 ! fakesink"},
                              directory);
  fs::remove_all(directory);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(summaryCount(run.out, "capture"), 400) << run.out;
  const long worst = worstLatencyUs(run.out);
  EXPECT_GT(worst, 0) << run.out;
  EXPECT_LT(worst, 3000000) << "frames waited for the render side without bound:\n" << run.out;
}

TEST(StreamingErrorTest, StopsBothPipelinesReleasesTheManagerAndExits1) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_error." + std::to_string(getpid()));
  fs::create_directories(directory);
  const auto started = std::chrono::steady_clock::now();
  const HostRun run =
      runHost({"--capture", "videotestsrc is-live=true ! identity error-after=10", "--duration", "30"},
              directory, std::chrono::seconds(25));
  const auto took = std::chrono::steady_clock::now() - started;
  fs::remove_all(directory);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("capture pipeline: identity0: "), std::string::npos) << run.err;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the host ran on after the error";
  EXPECT_GT(summaryCount(run.out, "capture"), 0) << run.out;
  // The manager was released: its last record of this run is the release's exit, and the log is closed.
  test::Match match;
  ASSERT_TRUE(test::search(run.out, "log file (.*): [0-9]+ records of this run", &match)) << run.out;
  std::string log = readFile(match[1]);
  log.erase(log.find_last_not_of('\n') + 1);
  const std::string last = log.substr(log.rfind('\n') + 1);
  EXPECT_NE(last.find("] Exit <<<<<"), std::string::npos) << last;
}

// The messages of the records that the thread with this id wrote to the log file.
std::vector<std::string> messagesOfThread(const fs::path& log, pid_t thread) {
  const std::string mark = "|" + std::to_string(thread) + "] ";
  std::vector<std::string> messages;
  std::ifstream in(log);
  for (std::string record; std::getline(in, record);) {
    const std::size_t at = record.find(mark);
    if (at != std::string::npos) {
      messages.push_back(record.substr(at + mark.size()));
    }
  }
  return messages;
}

// How many calls the last call of messages made, one level inside it; -1 when the last record is no Exit.
int callsInsideTheLastCall(const std::vector<std::string>& messages) {
  if (messages.empty() || messages.back() != "Exit <<<<<") {
    return -1;
  }
  int depth = 0;
  int calls = 0;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (*message == "Exit <<<<<") {
      calls += ++depth == 2 ? 1 : 0;
    } else if (*message == "Enter >>>>" && --depth == 0) {
      break;
    }
  }
  return calls;
}

TEST(StopSignalTest, StopsThePipelinesReleasesTheManagerPrintsTheSummaryAndExits128PlusTheSignal) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_signal." + std::to_string(getpid()));
  for (const auto& [signal, name] : {std::pair<int, const char*>{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
    fs::create_directories(directory);
    const HostRun run =
        runHost({"--duration", "60", "--plugins", "counter"}, directory, std::chrono::seconds(30), signal);
    fs::remove_all(directory);
    EXPECT_EQ(run.status, 128 + signal) << name << "\n" << run.out << run.err;
    EXPECT_GT(summaryCount(run.out, "frame counter"), 0) << run.out;
    EXPECT_NE(run.out.find(std::string("stopped by ") + name), std::string::npos) << run.out;
    // The last call of the host's main thread is release: the observer's destructor, then the container's.
    test::Match match;
    ASSERT_TRUE(test::search(run.out, "log file (.*): [0-9]+ records of this run", &match)) << run.out;
    EXPECT_EQ(callsInsideTheLastCall(messagesOfThread(match[1], run.pid)), 2)
        << name << ": the log does not end with release's records";
  }
}

TEST(HelpTest, FitsOneScreenAndExits0) {
  const fs::path directory =
      fs::temp_directory_path() / ("zorv_skiv_gstreamer_help." + std::to_string(getpid()));
  fs::create_directories(directory);
  const HostRun run = runHost({"--help"}, directory);
  fs::remove_all(directory);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--snapshot-dir DIR"), std::string::npos) << run.out;
  EXPECT_LE(std::count(run.out.begin(), run.out.end(), '\n'), 40) << run.out;
}

}  // namespace
}  // namespace zorv::skiv::examples::gsttest
