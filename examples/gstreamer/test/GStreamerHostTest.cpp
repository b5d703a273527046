// Runs the GStreamer host as a user does, over a deterministic test pattern, and compares what it wrote
// with what the same pipeline writes without plugins.
#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FrameImage.h"
#include "HostUnderTest.h"
#include "SamplePlugins.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv;
using namespace zorv::skiv::examples;

std::string hostProgram;  // from the command line

// A pattern with detail everywhere that moves each frame, so that a block never averages to itself and a
// frame compared with the wrong one differs. 100 frames per second keep the run short.
constexpr int32_t kWidth = 170;  // rows of 172 and 88 bytes: strides that differ from the widths
constexpr int32_t kHeight = 120;
constexpr long kFrames = 60;
const char kPattern[] =
    "videotestsrc is-live=true pattern=zone-plate kx2=20 ky2=20 kt=1 ! "
    "video/x-raw,width=170,height=120,framerate=100/1";

struct HostRun {
  int status = -1;  // the exit status, or -1 when the host had to be killed
  std::string out;
  std::string err;
  pid_t pid = -1;  // also the thread id of the host's main thread in its log records
};

// A signal for the host while it runs.
struct SignalAfter {
  int signal = 0;  // 0: none
  std::chrono::milliseconds delay{0};
};

// Runs the host with arguments, killing it after timeout; its output goes through files in directory.
HostRun runHost(const std::vector<std::string>& arguments, const fs::path& directory,
                std::chrono::seconds timeout = std::chrono::seconds(60), SignalAfter send = {}) {
  HostUnderTest host(hostProgram, arguments, directory, "host");
  HostRun run;
  run.pid = host.id();
  if (send.signal != 0) {
    std::this_thread::sleep_for(send.delay);
    host.signal(send.signal);
  }
  run.status = host.wait(timeout);
  run.out = host.out();
  run.err = host.err();
  // A CRITICAL or WARNING of GLib's or GStreamer's is a fault of the host, in a run that succeeds too.
  EXPECT_FALSE(std::regex_search(run.err, std::regex("-(CRITICAL|WARNING) \\*\\*"))) << run.err;
  return run;
}

// One I420 frame of the raw output.
struct Frame {
  std::vector<uint8_t> planes[kZorvRTCPlaneCount];
  uint8_t at(int plane, int32_t x, int32_t y) const {
    return planes[plane][static_cast<std::size_t>(y * planeWidth(kWidth, plane) + x)];
  }
};

std::vector<Frame> readFrames(const fs::path& path) {
  const std::string bytes = readFile(path);
  std::vector<Frame> frames;
  std::size_t at = 0;
  while (true) {
    Frame frame;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const std::size_t size =
          static_cast<std::size_t>(planeWidth(kWidth, plane) * planeHeight(kHeight, plane));
      if (at + size > bytes.size()) {
        EXPECT_EQ(at, bytes.size()) << path << " ends inside a frame";
        return frames;
      }
      frame.planes[plane].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
    }
    frames.push_back(std::move(frame));
  }
}

// The frame count in a row of the host's summary: a path's ("capture") or a plugin's ("privacy mask").
long summaryCount(const std::string& out, const std::string& row) {
  std::smatch match;
  const std::regex pattern("\n  " + row + " +(capture +|render +)?([0-9]+)");
  return std::regex_search(out, match, pattern) ? std::stol(match[2]) : -1;
}

// The pixels of plane p that a plugin may change in a frame of the test's size.
PixelRect maskArea(int plane) {
  return pixelatedArea(privacyMaskRect(kWidth, kHeight), kWidth, kHeight, plane);
}
bool mayChange(int plane, int32_t x, int32_t y) {
  return maskArea(plane).contains(x, y) ||
         (plane == kZorvRTCPlaneY && overlayRect(kWidth, kHeight).contains(x, y));
}

bool sameFrame(const Frame& a, const Frame& b) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    if (a.planes[plane] != b.planes[plane]) {
      return false;
    }
  }
  return true;
}

// The host with every sample plugin and the capture path switched off and on, and the same pipeline
// without plugins; each runs once for the whole suite.
class ProcessedStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory = fs::temp_directory_path() / ("zorv_skiv_gstreamer_test." + std::to_string(getpid()));
    fs::create_directories(directory / "reference");
    fs::create_directories(directory / "processed");
    const std::vector<std::string> common = {"--capture", kPattern, "--frames", std::to_string(kFrames)};
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(),
                     {"--plugins", "none", "--raw-out", (directory / "reference.yuv").string()});
    reference = runHost(arguments, directory / "reference");
    arguments = common;
    arguments.insert(arguments.end(),
                     {"--toggle-every", "0.1", "--raw-out", (directory / "processed.yuv").string(),
                      "--snapshot-dir", (directory / "snapshots").string(), "--snapshot-every", "20"});
    processed = runHost(arguments, directory / "processed");
    referenceFrames = readFrames(directory / "reference.yuv");
    processedFrames = readFrames(directory / "processed.yuv");
  }
  static void TearDownTestSuite() { fs::remove_all(directory); }

  void SetUp() override {
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(processed.status, 0) << processed.err;
    ASSERT_EQ(referenceFrames.size(), static_cast<std::size_t>(kFrames)) << reference.out;
    ASSERT_EQ(processedFrames.size(), static_cast<std::size_t>(kFrames)) << processed.out;
  }

  // Frames that the capture handlers saw: any that differs from the reference.
  static std::vector<std::size_t> touchedFrames() {
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < processedFrames.size(); ++i) {
      if (!sameFrame(processedFrames[i], referenceFrames[i])) {
        touched.push_back(i);
      }
    }
    return touched;
  }

  static fs::path directory;
  static HostRun reference;
  static HostRun processed;
  static std::vector<Frame> referenceFrames;
  static std::vector<Frame> processedFrames;
};
fs::path ProcessedStreamTest::directory;
HostRun ProcessedStreamTest::reference;
HostRun ProcessedStreamTest::processed;
std::vector<Frame> ProcessedStreamTest::referenceFrames;
std::vector<Frame> ProcessedStreamTest::processedFrames;

TEST_F(ProcessedStreamTest, EveryPixelOutsideTheMaskAndTheOverlayIsUnchanged) {
  for (std::size_t i = 0; i < processedFrames.size(); ++i) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      for (int32_t y = 0; y < planeHeight(kHeight, plane); ++y) {
        for (int32_t x = 0; x < planeWidth(kWidth, plane); ++x) {
          if (!mayChange(plane, x, y)) {
            ASSERT_EQ(processedFrames[i].at(plane, x, y), referenceFrames[i].at(plane, x, y))
                << "frame " << i + 1 << ", plane " << plane << " at (" << x << "," << y << ")";
          }
        }
      }
    }
  }
}

TEST_F(ProcessedStreamTest, TheMaskedRectangleIsPixelatedInEveryFrameTheHandlersSaw) {
  const int32_t lumaBlock = privacyMaskBlock(kWidth);
  ASSERT_TRUE(clipToFrame(overlayRect(kWidth, kHeight), kWidth, kHeight).y +
                  overlayRect(kWidth, kHeight).height <=
              maskArea(kZorvRTCPlaneY).y)
      << "the test expects the overlay above the mask";
  for (std::size_t i : touchedFrames()) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const PixelRect area = maskArea(plane);
      const int32_t block = plane == kZorvRTCPlaneY ? lumaBlock : lumaBlock / 2;
      bool changed = false;
      for (int32_t y = area.y; y < area.y + area.height; ++y) {
        for (int32_t x = area.x; x < area.x + area.width; ++x) {
          const int32_t cornerX = area.x + (x - area.x) / block * block;
          const int32_t cornerY = area.y + (y - area.y) / block * block;
          ASSERT_EQ(processedFrames[i].at(plane, x, y), processedFrames[i].at(plane, cornerX, cornerY))
              << "frame " << i + 1 << ", plane " << plane << ": (" << x << "," << y
              << ") differs from its block";
          changed = changed || processedFrames[i].at(plane, x, y) != referenceFrames[i].at(plane, x, y);
        }
      }
      // The pattern is grey, so only luma is sure to change; chroma must still be blocks.
      EXPECT_TRUE(changed || plane != kZorvRTCPlaneY) << "frame " << i + 1 << ": the mask changed nothing";
    }
  }
}

TEST_F(ProcessedStreamTest, FramesPassedWhileTheCapturePathWasOffAreUntouched) {
  const std::vector<std::size_t> touched = touchedFrames();
  // Every other frame equals its reference exactly (sameFrame); there must be some of each kind.
  EXPECT_GT(touched.size(), 0u);
  EXPECT_LT(touched.size(), static_cast<std::size_t>(kFrames)) << "the capture path was never off";
  const std::regex switched("capture path switched ([1-9][0-9]*) times");
  EXPECT_TRUE(std::regex_search(processed.out, switched)) << processed.out;
  for (const char* plugin : {"privacy mask", "overlay", "frame counter", "luma meter"}) {
    EXPECT_EQ(summaryCount(processed.out, plugin), static_cast<long>(touched.size()))
        << plugin << " saw another number of frames than were changed:\n"
        << processed.out;
  }
}

TEST_F(ProcessedStreamTest, EveryFramePassesBothPathsAndEveryRenderHandler) {
  for (const HostRun* run : {&reference, &processed}) {
    EXPECT_EQ(summaryCount(run->out, "capture"), kFrames) << run->out;
    EXPECT_EQ(summaryCount(run->out, "render"), kFrames) << run->out;
  }
  EXPECT_EQ(summaryCount(processed.out, "render latency probe"), kFrames) << processed.out;
  EXPECT_EQ(summaryCount(processed.out, "render frame counter"), kFrames) << processed.out;
  EXPECT_TRUE(std::regex_search(processed.out, std::regex(": [1-9][0-9]* records of this run")))
      << processed.out;
}

// The luma plane of a PNG, decoded and converted back to I420 by GStreamer.
std::vector<uint8_t> decodeLuma(const fs::path& png, int32_t& width, int32_t& height) {
  GError* error = nullptr;
  const std::string description = "filesrc location=\"" + png.string() +
                                  "\" ! pngdec ! videoconvert ! video/x-raw,format=I420 ! appsink name=out";
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  std::vector<uint8_t> luma;
  if (pipeline == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "cannot decode");
    g_clear_error(&error);
    return luma;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
  GstVideoInfo info;
  GstVideoFrame video;
  if (sample != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    width = GST_VIDEO_FRAME_WIDTH(&video);
    height = GST_VIDEO_FRAME_HEIGHT(&video);
    for (int32_t y = 0; y < height; ++y) {
      const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
      luma.insert(luma.end(), row, row + width);
    }
    gst_video_frame_unmap(&video);
  }
  if (sample != nullptr) {
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return luma;
}

TEST_F(ProcessedStreamTest, SnapshotsShowTheProcessedFrames) {
  // A PNG is RGB: luma comes back about two steps off on average (a neighbouring frame is off by more
  // than ten), and the mask must show.
  for (long number : {20L, 40L, 60L}) {
    char name[32];
    std::snprintf(name, sizeof name, "capture_%06ld.png", number);
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> luma = decodeLuma(directory / "snapshots" / name, width, height);
    ASSERT_EQ(width, kWidth) << name;
    ASSERT_EQ(height, kHeight) << name;
    const Frame& shown = processedFrames[static_cast<std::size_t>(number - 1)];
    const Frame& original = referenceFrames[static_cast<std::size_t>(number - 1)];
    const PixelRect mask = maskArea(kZorvRTCPlaneY);
    double offProcessed = 0;
    double offOriginal = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int value = luma[static_cast<std::size_t>(y * kWidth + x)];
        const double fromProcessed = std::abs(value - shown.at(kZorvRTCPlaneY, x, y));
        offProcessed += fromProcessed;
        EXPECT_LE(fromProcessed, 8) << name << " at (" << x << "," << y << ")";
        if (mask.contains(x, y)) {
          offOriginal += std::abs(value - original.at(kZorvRTCPlaneY, x, y));
        }
      }
    }
    EXPECT_LT(offProcessed / (kWidth * kHeight), 4.0) << name << " is not the frame it is named after";
    if (!sameFrame(shown, original)) {
      EXPECT_GT(offOriginal / (mask.width * mask.height), 4.0) << name << " does not show the mask";
    }
  }
}

// One row per case: what the user passes, and what the one line on stderr must say.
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
  std::smatch match;
  return std::regex_search(out, match, std::regex("worst (-?[0-9]+) us")) ? std::stol(match[1]) : -1;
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
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.out, match, std::regex("log file (.*): [0-9]+ records of this run")))
      << run.out;
  std::string log = readFile(match[1].str());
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
    const HostRun run = runHost({"--duration", "60", "--plugins", "counter"}, directory,
                                std::chrono::seconds(30), {signal, std::chrono::milliseconds(1500)});
    fs::remove_all(directory);
    EXPECT_EQ(run.status, 128 + signal) << name << "\n" << run.out << run.err;
    EXPECT_GT(summaryCount(run.out, "frame counter"), 0) << run.out;
    EXPECT_NE(run.out.find(std::string("stopped by ") + name), std::string::npos) << run.out;
    // The last call of the host's main thread is release: the observer's destructor, then the container's.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, std::regex("log file (.*): [0-9]+ records of this run")))
        << run.out;
    EXPECT_EQ(callsInsideTheLastCall(messagesOfThread(match[1].str(), run.pid)), 2)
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST_PROGRAM [gtest options]\n", argv[0]);
    return 2;
  }
  hostProgram = argv[1];
  const int status = RUN_ALL_TESTS();
  gst_deinit();
  return status;
}
