// Calls between real processes, run as a user runs them: each participant's frames must arrive at every
// other one through VP8 with the plugins' work intact, matched by the stamp that the host draws in; a
// participant that vanishes, a signalling peer that talks nonsense, a port in use and a GStreamer
// without webrtcbin must each end with their exit status and one line that says so.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FrameImage.h"
#include "FrameStamp.h"
#include "HostUnderTest.h"
#include "SamplePlugins.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using Clock = std::chrono::steady_clock;

std::string hostProgram;  // from the command line
std::string logTool;
fs::path logDirectory;  // where the library that the host loads writes its log

// Detail in every 8 x 8 block of the middle third, so that a block the mask missed is far from
// uniform, and motion, so that a frame compared with the wrong one differs.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
const char kPattern[] =
    "videotestsrc is-live=true pattern=zone-plate kx2=40 ky2=40 kt=2 ! "
    "video/x-raw,width=320,height=240,framerate=30/1";
constexpr long kFrames = 90;
constexpr int kParticipants = 3;

// What VP8 at the host's default bitrate keeps, with margin. Luma steps within the middle of a mask
// block (its edges carry the codec's ringing from the neighbours), and the PSNR of the luma outside
// the mask and the overlay.
constexpr double kBlockSpread = 6.0;  // standard deviation inside one block; under 4 measured
constexpr double kMinPsnr = 32.0;     // dB; about 40 measured
constexpr long kMinReceived = 45;     // of kFrames, per stream: the first ones go out while links settle

fs::path freshDirectory(const std::string& name) {
  const fs::path directory = fs::current_path() / ("webrtc_call-" + name);
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

using Process = HostUnderTest;

// ----- What a participant's summary says -------------------------------------------------------------

struct StreamLine {
  int peer;
  long frames;
  double meanMs;
  double worstMs;
  bool stopped;
};

struct ParticipantSummary {
  std::string text;
  std::map<std::string, long> counts;  // "capture", "render" and each plugin's row: frames
  std::vector<StreamLine> streams;
};

// The summaries of every participant in out, by number.
std::map<int, ParticipantSummary> summaries(const std::string& out) {
  std::map<int, ParticipantSummary> found;
  const std::regex title("zorv_skiv webrtc participant ([0-9]+):");
  std::vector<std::pair<int, std::size_t>> starts;
  for (std::sregex_iterator it(out.begin(), out.end(), title), end; it != end; ++it) {
    starts.emplace_back(std::stoi((*it)[1]), static_cast<std::size_t>(it->position()));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t stop = i + 1 < starts.size() ? starts[i + 1].second : out.size();
    ParticipantSummary& summary = found[starts[i].first];
    summary.text = out.substr(starts[i].second, stop - starts[i].second);
    const std::regex row("\n  ([a-z ]+?) +(capture +|render +)?([0-9]+)");
    for (std::sregex_iterator it(summary.text.begin(), summary.text.end(), row), end; it != end; ++it) {
      summary.counts.emplace((*it)[1], std::stol((*it)[3]));
    }
    const std::regex stream(
        "stream from participant ([0-9]+): ([0-9]+) frames, [0-9.]+ fps, latency mean ([0-9.]+) ms, worst "
        "([0-9.]+) ms[^\n]*?(; stopped)?\n");
    for (std::sregex_iterator it(summary.text.begin(), summary.text.end(), stream), end; it != end; ++it) {
      summary.streams.push_back({std::stoi((*it)[1]), std::stol((*it)[2]), std::stod((*it)[3]),
                                 std::stod((*it)[4]), (*it)[5].matched});
    }
  }
  return found;
}

// ----- Frames ---------------------------------------------------------------------------------------

struct Frame {
  std::vector<uint8_t> pixels;  // I420, rows without padding
  ZorvRTCVideoFrame view() {
    ZorvRTCVideoFrame frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    uint8_t* plane = pixels.data();
    for (int p = 0; p < kZorvRTCPlaneCount; ++p) {
      frame.planes[p] = plane;
      frame.strides[p] = planeWidth(kWidth, p);
      plane += static_cast<std::size_t>(planeWidth(kWidth, p) * planeHeight(kHeight, p));
    }
    return frame;
  }
  uint8_t luma(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }
};

std::vector<Frame> readFrames(const fs::path& path) {
  const std::size_t size = static_cast<std::size_t>(kWidth * kHeight * 3 / 2);
  const std::string bytes = readFile(path);
  EXPECT_EQ(bytes.size() % size, 0u) << path << " ends inside a frame";
  std::vector<Frame> frames(bytes.size() / size);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i * size),
                            bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
  }
  return frames;
}

// The largest standard deviation of the luma inside the middle of any whole mask block.
double worstBlockSpread(const Frame& frame) {
  const PixelRect area = pixelatedArea(privacyMaskRect(kWidth, kHeight), kWidth, kHeight, kZorvRTCPlaneY);
  const int32_t block = privacyMaskBlock(kWidth);
  double worst = 0;
  for (int32_t by = area.y; by + block <= area.y + area.height; by += block) {
    for (int32_t bx = area.x; bx + block <= area.x + area.width; bx += block) {
      double sum = 0, squares = 0, count = 0;
      for (int32_t y = by + 1; y < by + block - 1; ++y) {
        for (int32_t x = bx + 1; x < bx + block - 1; ++x) {
          sum += frame.luma(x, y);
          squares += frame.luma(x, y) * frame.luma(x, y);
          ++count;
        }
      }
      const double mean = sum / count;
      worst = std::max(worst, std::sqrt(std::max(0.0, squares / count - mean * mean)));
    }
  }
  return worst;
}

// PSNR of the luma outside the mask (grown by a block, for the codec's ringing) and the overlay.
double psnrOutsidePlugins(const Frame& sent, const Frame& received) {
  const PixelRect mask = privacyMaskRect(kWidth, kHeight);
  const int32_t margin = privacyMaskBlock(kWidth);
  const PixelRect grown{mask.x - margin, mask.y - margin, mask.width + 2 * margin, mask.height + 2 * margin};
  const PixelRect overlay = overlayRect(kWidth, kHeight);
  double squares = 0;
  double count = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (!grown.contains(x, y) && !overlay.contains(x, y)) {
        const double difference =
            static_cast<double>(sent.luma(x, y)) - static_cast<double>(received.luma(x, y));
        squares += difference * difference;
        ++count;
      }
    }
  }
  const double mse = squares / count;
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// What the log directory gained from the moment this was made: other tests may have written the same
// second's file before.
class LogTail {
 public:
  LogTail() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(logDirectory, error)) {
      sizes[entry.path().filename().string()] = entry.file_size(error);
    }
  }
  // "summary" and copies into directory of what each file gained, as the log tool's arguments.
  std::vector<std::string> summaryArguments(const fs::path& directory) const {
    std::vector<std::string> arguments = {"summary"};
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(logDirectory, error)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const auto known = sizes.find(file.filename().string());
      const std::string text = readFile(file).substr(known != sizes.end() ? known->second : 0);
      if (!text.empty()) {
        arguments.push_back((directory / file.filename()).string());
        std::ofstream(arguments.back(), std::ios::binary) << text;
      }
    }
    return arguments;
  }

 private:
  std::map<std::string, std::uintmax_t> sizes;
};

std::string hostArguments(const std::vector<std::string>& extra) {
  std::string text;
  for (const std::string& argument : extra) {
    text += " " + argument;
  }
  return text;
}

// ----- The tests ------------------------------------------------------------------------------------

TEST(WebRtcCall, EveryParticipantRendersTheOthersMaskedFramesThroughTheCodec) {
  const fs::path directory = freshDirectory("good");
  const fs::path raw = directory / "raw";
  const std::vector<std::string> arguments = {"--participants", std::to_string(kParticipants),
                                              "--frames",       std::to_string(kFrames),
                                              "--capture",      kPattern,
                                              "--raw-dir",      raw.string()};
  const LogTail log;
  Process call(hostProgram, arguments, directory, "call");
  ASSERT_EQ(call.wait(std::chrono::seconds(240)), 0) << hostArguments(arguments) << "\n"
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
  Process summary(logTool, log.summaryArguments(directory), directory, "log-summary");
  ASSERT_EQ(summary.wait(std::chrono::seconds(60)), 0) << summary.err();
  const std::string report = summary.out();
  std::smatch threads;
  ASSERT_TRUE(std::regex_search(report, threads, std::regex("\n  ([0-9]+) threads\n"))) << report;
  EXPECT_GE(std::stoi(threads[1]), kParticipants * (1 + 1 + (kParticipants - 1))) << report;
  EXPECT_NE(report.find("Warnings: none"), std::string::npos) << report;
}

// Waits until a file whose name starts with prefix shows in directory; false after timeout.
bool waitForFile(const fs::path& directory, const std::string& prefix, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(WebRtcCall, TheOthersNoticeAKilledParticipantAndSayWhichStreamStopped) {
  const fs::path directory = freshDirectory("killed");
  const fs::path snapshots = directory / "snapshots";
  const std::string hub = "unix:" + (directory / "hub.sock").string();
  const std::vector<std::string> common = {"--duration",       "60", "--snapshot-dir", snapshots.string(),
                                           "--snapshot-every", "10"};
  std::vector<std::string> launcher = {"--participants", "2", "--signal", hub};
  launcher.insert(launcher.end(), common.begin(), common.end());
  const LogTail log;
  Process call(hostProgram, launcher, directory, "call");
  // Participants 1 and 2 see each other; then a third joins by hand, and is seen by both.
  ASSERT_TRUE(waitForFile(snapshots, "participant1-from2-", std::chrono::seconds(60))) << call.err();
  ASSERT_TRUE(waitForFile(snapshots, "participant2-from1-", std::chrono::seconds(30))) << call.err();
  std::vector<std::string> joiner = {"--join", hub};
  joiner.insert(joiner.end(), common.begin(), common.end());
  Process third(hostProgram, joiner, directory, "third");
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
  Process summary(logTool, log.summaryArguments(directory), directory, "log-summary");
  ASSERT_EQ(summary.wait(std::chrono::seconds(60)), 0) << summary.err();
  std::printf("%s", summary.out().c_str());
  // The killed one's threads, and the survivors' threads of its stream, stopped while the others went on.
  EXPECT_TRUE(
      std::regex_search(summary.out(), std::regex("render frames of thread [0-9]+ stopped for [0-9.]+ s")))
      << summary.out();
}

TEST(WebRtcCall, SigtermEndsTheCallWithStatus0AndEverySummary) {
  const fs::path directory = freshDirectory("sigterm");
  const fs::path snapshots = directory / "snapshots";
  Process call(hostProgram,
               {"--participants", "2", "--duration", "60", "--snapshot-dir", snapshots.string(),
                "--snapshot-every", "10"},
               directory, "call");
  ASSERT_TRUE(waitForFile(snapshots, "participant1-from2-", std::chrono::seconds(60))) << call.err();
  ASSERT_TRUE(waitForFile(snapshots, "participant2-from1-", std::chrono::seconds(30))) << call.err();
  call.signal(SIGTERM);  // the launcher passes it on to each participant
  EXPECT_EQ(call.wait(std::chrono::seconds(30)), 0) << call.out() << call.err();
  const std::map<int, ParticipantSummary> all = summaries(call.out());
  ASSERT_EQ(all.size(), 2u) << call.out();
  for (const auto& [number, summary] : all) {
    ASSERT_EQ(summary.streams.size(), 1u) << summary.text;
    EXPECT_GT(summary.streams[0].frames, 0) << summary.text;
    EXPECT_EQ(summary.counts.at("render frame counter"), summary.counts.at("render")) << summary.text;
  }
}

// A hub of the test's own that answers the join with lines that break the protocol.
class FakeHub {
 public:
  explicit FakeHub(const fs::path& path) : address("unix:" + path.string()) {
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::snprintf(local.sun_path, sizeof local.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << path;
    EXPECT_EQ(listen(listener, 1), 0);
  }
  ~FakeHub() {
    if (peer >= 0) {
      close(peer);
    }
    close(listener);
  }
  // Takes the participant in, reads its join, and sends lines.
  void answer(const std::vector<std::string>& lines) {
    pollfd wanted{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wanted, 1, 60000), 1) << "the participant did not connect";
    peer = accept(listener, nullptr, nullptr);
    std::string received;
    char buffer[256];
    pollfd readable{peer, POLLIN, 0};
    while (received.find('\n') == std::string::npos && poll(&readable, 1, 30000) == 1) {
      const ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(received.substr(0, received.find('\n')), "{\"type\":\"join\"}");
    for (const std::string& line : lines) {
      const std::string text = line + "\n";
      ASSERT_EQ(write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  const std::string address;

 private:
  int listener = -1;
  int peer = -1;
};

struct BadSignalCase {
  const char* what;
  std::vector<std::string> lines;
  const char* phrase;  // in the participant's one line on stderr
};

TEST(WebRtcCall, AParticipantEndsWithStatus2WhenTheHubBreaksTheProtocol) {
  const std::string welcome = "{\"type\":\"welcome\",\"id\":2,\"peers\":\"\"}";
  const BadSignalCase cases[] = {
      {"not json", {"this is not json"}, "expected '{' at column 1"},
      {"unknown type", {"{\"type\":\"dance\"}"}, "unknown type \"dance\""},
      {"a field missing", {"{\"type\":\"welcome\",\"id\":2}"}, "without its field \"peers\""},
      {"out of order", {"{\"type\":\"start\",\"participants\":2}"}, "\"start\" before \"welcome\""},
      {"an answer without an offer",
       {welcome, "{\"type\":\"answer\",\"from\":1,\"sdp\":\"v=0\"}"},
       "who made no offer"},
      {"an offer that is no SDP",
       {welcome, "{\"type\":\"offer\",\"from\":1,\"sdp\":\"nonsense\"}"},
       "is not a session description"},
  };
  const fs::path directory = freshDirectory("protocol");
  int index = 0;
  for (const BadSignalCase& c : cases) {
    const std::string name = "case" + std::to_string(index++);
    FakeHub hub(directory / (name + ".sock"));
    Process participant(hostProgram, {"--join", hub.address, "--duration", "30"}, directory, name);
    hub.answer(c.lines);
    EXPECT_EQ(participant.wait(std::chrono::seconds(30)), 2) << c.what << "\n" << participant.err();
    EXPECT_NE(participant.err().find("not the protocol"), std::string::npos) << c.what << "\n"
                                                                             << participant.err();
    EXPECT_NE(participant.err().find(c.phrase), std::string::npos) << c.what << "\n" << participant.err();
  }
}

TEST(WebRtcCall, TheLauncherEndsWithStatus2OnAPortInUse) {
  const fs::path directory = freshDirectory("port");
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof local;
  getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  Process call(hostProgram, {"--participants", "2", "--signal", address}, directory, "call");
  EXPECT_EQ(call.wait(std::chrono::seconds(30)), 2) << call.err();
  EXPECT_NE(call.err().find("cannot listen on " + address), std::string::npos) << call.err();
  close(taken);
}

TEST(WebRtcCall, AParticipantEndsWithStatus2AndNamesThePackageWhenWebrtcbinIsMissing) {
  // A GStreamer that finds no plugins at all, webrtcbin among them.
  const fs::path directory = freshDirectory("no-webrtcbin");
  fs::create_directories(directory / "no-plugins");
  const std::string none = (directory / "no-plugins").string();
  Process participant(hostProgram, {"--join", "unix:" + (directory / "hub.sock").string()}, directory,
                      "participant",
                      {"GST_PLUGIN_SYSTEM_PATH_1_0=" + none, "GST_PLUGIN_PATH_1_0=" + none,
                       "GST_REGISTRY_1_0=" + (directory / "registry.bin").string()});
  EXPECT_EQ(participant.wait(std::chrono::seconds(30)), 2) << participant.err();
  EXPECT_EQ(participant.err(),
            "element 'webrtcbin' is not installed (it comes with gstreamer1.0-plugins-bad)\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST LOG_TOOL LOG_DIRECTORY\n", argv[0]);
    return 2;
  }
  hostProgram = argv[1];
  logTool = argv[2];
  logDirectory = argv[3];
  gst_init(nullptr, nullptr);
  GstElementFactory* webrtc = gst_element_factory_find("webrtcbin");
  if (webrtc == nullptr) {
    std::printf("skipped: GStreamer has no element webrtcbin (apt-get install gstreamer1.0-plugins-bad)\n");
    return 0;
  }
  gst_object_unref(webrtc);
  return RUN_ALL_TESTS();
}
