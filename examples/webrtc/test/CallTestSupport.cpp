/*
 * Prepares the directories and command lines of the call tests, and turns what the hosts leave
 * behind into values that a test can compare. A test makes its directory first, builds a host's
 * arguments and output settings from it, and afterwards parses the printed summaries and loads the
 * raw frames. Two measures then judge the pictures: how flat the masked blocks are, and how close
 * the rest is to what was sent. main() fills the shared program paths before the tests run, so
 * nothing may use them during static initialization.
 */
#include "CallTest.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "FrameImage.h"
#include "SamplePlugins.h"
#include "support/FreshDirectory.h"
#include "support/LogFiles.h"
#include "support/RawFrames.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::calltest {

std::string gHostProgram;
std::string gLogTool;
std::string gTestLibrary;

namespace {

fs::path logDirectoryOf(const fs::path& directory) {
  return directory / "log" / "";  // the library wants the separator at the end
}

}  // namespace

fs::path freshDirectory(const std::string& name) {
  const fs::path directory = test::freshDirectory("webrtc_call-" + name);
  fs::create_directories(logDirectoryOf(directory));
  return directory;
}

// Only describes the start; the caller launches the process. The log directory goes in twice, as
// an argument and as an environment variable added after the caller's own.
HostStart host(const fs::path& directory, const std::string& name, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
  const std::string log = logDirectoryOf(directory).string();
  HostStart start{{"--library", gTestLibrary, "--log-dir", log}, {directory, name, environment}};
  start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
  start.output.environment.push_back("ZORV_SKIV_TEST_LOG_DIR=" + log);
  return start;
}

std::vector<std::string> summaryArguments(const fs::path& directory) {
  std::vector<std::string> arguments = {"summary"};
  std::vector<fs::path> files;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives no entries instead of an
  // exception, and the result is just "summary".
  for (const fs::directory_entry& entry : fs::directory_iterator(logDirectoryOf(directory), error)) {
    files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes the command line repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    arguments.push_back(file.string());
  }
  return arguments;
}

// Puts a space before every argument, the first included, so the result can follow a program's
// name directly. Nothing is quoted.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += " " + argument;
  }
  return text;
}

bool waitForFile(const fs::path& directory, const std::string& prefix, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::error_code error;
    // A directory that does not exist yet counts as having no match, and the next round looks
    // again.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The summaries of every participant in out, by number.
std::map<int, ParticipantSummary> summaries(const std::string& out) {
  static const test::Pattern title("zorv_skiv webrtc participant ([0-9]+):");
  // Group 1 is the row's name and group 3 its count. The match stops at the digits and leaves the
  // line feed, which the next row needs for its own start.
  static const test::Pattern row("\n  ([a-z ]+?) +(capture +|render +)?([0-9]+)");
  static const test::Pattern stream(
      "stream from participant ([0-9]+): ([0-9]+) frames, [0-9.]+ fps, latency mean ([0-9.]+) ms, worst "
      "([0-9.]+) ms[^\n]*?(; stopped)?\n");
  std::map<int, ParticipantSummary> found;
  const std::vector<test::Match> starts = title.all(out);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A summary runs up to the next participant's title, the last one to the end of the output.
    const std::size_t stop = i + 1 < starts.size() ? starts[i + 1].position : out.size();
    ParticipantSummary& summary = found[std::stoi(starts[i][1])];
    summary.text = out.substr(starts[i].position, stop - starts[i].position);
    for (const test::Match& counted : row.all(summary.text)) {
      // emplace keeps the first count when a name comes up again within a summary.
      summary.counts.emplace(counted[1], std::stol(counted[3]));
    }
    for (const test::Match& line : stream.all(summary.text)) {
      summary.streams.push_back(
          {std::stoi(line[1]), std::stol(line[2]), std::stod(line[3]), std::stod(line[4]), !line[5].empty()});
    }
  }
  return found;
}

// The planes lie one after another in pixels: at 320 x 240, 76800 bytes of luma, then 19200 for
// each chroma plane. The view owns nothing, so it is valid only while this Frame lives and its
// vector is not resized.
ZorvRTCVideoFrame Frame::view() {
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

std::vector<Frame> readFrames(const fs::path& path) {
  std::vector<Frame> frames;
  for (std::vector<uint8_t>& raw : test::readRawFrames(path.string(), kWidth, kHeight)) {
    frames.push_back(Frame{std::move(raw)});
  }
  return frames;
}

double worstBlockSpread(const Frame& frame) {
  const PixelRect area = pixelatedArea(privacyMaskRect(kWidth, kHeight), kWidth, kHeight, kZorvRTCPlaneY);
  const int32_t block = privacyMaskBlock(kWidth);
  double worst = 0;
  // Blocks are counted from the area's own corner, and one cut off by its edge is left out. An
  // area without a whole block gives 0.
  for (int32_t by = area.y; by + block <= area.y + area.height; by += block) {
    for (int32_t bx = area.x; bx + block <= area.x + area.width; bx += block) {
      double sum = 0, squares = 0, count = 0;
      // Leaves out a border of one pixel on each side of the block, where the codec's ringing
      // shows.
      for (int32_t y = by + 1; y < by + block - 1; ++y) {
        for (int32_t x = bx + 1; x < bx + block - 1; ++x) {
          sum += frame.luma(x, y);
          squares += frame.luma(x, y) * frame.luma(x, y);
          ++count;
        }
      }
      const double mean = sum / count;
      // Variance as the mean of the squares less the square of the mean. Half the pixels at 100
      // and half at 110 give 11050 - 11025 = 25, a spread of 5. Rounding can push a flat block
      // just below zero, and the inner max keeps sqrt from returning NaN.
      worst = std::max(worst, std::sqrt(std::max(0.0, squares / count - mean * mean)));
    }
  }
  return worst;
}

double psnrOutsidePlugins(const Frame& sent, const Frame& received) {
  const PixelRect mask = privacyMaskRect(kWidth, kHeight);
  const int32_t margin = privacyMaskBlock(kWidth);
  // May reach past the picture's edges, which does no harm because it is only asked whether it
  // contains a pixel.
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
  // A mean squared error of 6.5 gives about 40 dB, and one of 41 about 32 dB, the least accepted.
  // Equal pictures would divide by zero, so they get a fixed 99.
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

}  // namespace zorv::skiv::examples::calltest

int main(int argc, char** argv) {
  using namespace zorv::skiv::examples::calltest;
  // Must come before the count of arguments, because it removes GoogleTest's own flags from argv.
  testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST LOG_TOOL LIBRARY\n", argv[0]);
    return 2;
  }
  gHostProgram = argv[1];
  gLogTool = argv[2];
  gTestLibrary = argv[3];
  gst_init(nullptr, nullptr);
  GstElementFactory* webrtc = gst_element_factory_find("webrtcbin");
  if (webrtc == nullptr) {
    std::printf("skipped: GStreamer has no element webrtcbin (apt-get install gstreamer1.0-plugins-bad)\n");
    // Without webrtcbin no call can be made, so the run ends with success and a printed reason
    // rather than as a failure.
    return 0;
  }
  // The lookup returned a reference that belongs to the caller; only the element's existence
  // mattered.
  gst_object_unref(webrtc);
  return RUN_ALL_TESTS();
}
