// What the call tests share: the host's programs, a fresh directory per test with a log directory of
// its own, the participants' summaries, and the frames they wrote.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_TEST_CALLTEST_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_TEST_CALLTEST_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Process.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples::calltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Process;

// Detail in every 8 x 8 block of the middle third, so that a block the mask missed is far from
// uniform, and motion, so that a frame compared with the wrong one differs.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr char kPattern[] =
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

// From the command line.
extern std::string gHostProgram;
extern std::string gLogTool;
extern std::string gTestLibrary;  // the library's test copy, which the hosts load

// An empty directory for one test, named after it, with an empty log directory "log/" inside.
fs::path freshDirectory(const std::string& name);
// The host of this build, started with arguments after those that have it load the test copy and log
// into directory's log directory; its output goes to <name>.out and <name>.err in directory.
struct HostStart {
  std::vector<std::string> arguments;
  test::ProcessOutput output;
};
HostStart host(const fs::path& directory, const std::string& name, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
// "summary" and every log file of directory's log directory: the log tool's arguments.
std::vector<std::string> summaryArguments(const fs::path& directory);
std::string joined(const std::vector<std::string>& arguments);
// Waits until a file whose name starts with prefix shows in directory; false after timeout.
bool waitForFile(const fs::path& directory, const std::string& prefix, std::chrono::seconds timeout);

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
std::map<int, ParticipantSummary> summaries(const std::string& out);

// ----- Frames ---------------------------------------------------------------------------------------

struct Frame {
  std::vector<uint8_t> pixels;  // I420, rows without padding
  ZorvRTCVideoFrame view();
  uint8_t luma(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }
};

std::vector<Frame> readFrames(const fs::path& path);
// The largest standard deviation of the luma inside the middle of any whole mask block.
double worstBlockSpread(const Frame& frame);
// PSNR of the luma outside the mask (grown by a block, for the codec's ringing) and the overlay.
double psnrOutsidePlugins(const Frame& sent, const Frame& received);

}  // namespace zorv::skiv::examples::calltest

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_TEST_CALLTEST_H
