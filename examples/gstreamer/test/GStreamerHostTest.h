// What the GStreamer host's tests share: the host run as a user runs it, with the library's test copy
// and the test's log directory, and the test pattern it runs on.
#ifndef ZORV_SKIV_EXAMPLES_GSTREAMER_TEST_GSTREAMERHOSTTEST_H
#define ZORV_SKIV_EXAMPLES_GSTREAMER_TEST_GSTREAMERHOSTTEST_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorv::skiv::examples::gsttest {

namespace fs = std::filesystem;

// A pattern with detail everywhere that moves each frame, so that a block never averages to itself and a
// frame compared with the wrong one differs. 100 frames per second keep the run short.
constexpr int32_t kWidth = 170;  // rows of 172 and 88 bytes: strides that differ from the widths
constexpr int32_t kHeight = 120;
constexpr long kFrames = 60;
constexpr char kPattern[] =
    "videotestsrc is-live=true pattern=zone-plate kx2=20 ky2=20 kt=1 ! "
    "video/x-raw,width=170,height=120,framerate=100/1";

struct HostRun {
  int status = -1;  // the exit status, or -1 when the host had to be killed
  std::string out;
  std::string err;
  pid_t pid = -1;  // also the thread id of the host's main thread in its log records
};

// Runs the host with arguments, killing it after timeout; its output goes through files in directory.
// With a signal, the host gets it once frames have reached its handlers.
HostRun runHost(const std::vector<std::string>& arguments, const fs::path& directory,
                std::chrono::seconds timeout = std::chrono::seconds(60), int signal = 0);

// The frame count in a row of the host's summary: a path's ("capture") or a plugin's ("privacy mask").
long summaryCount(const std::string& out, const std::string& row);

}  // namespace zorv::skiv::examples::gsttest

#endif  // ZORV_SKIV_EXAMPLES_GSTREAMER_TEST_GSTREAMERHOSTTEST_H
