// User-space instructions per record, counted under callgrind: the same count on every run of the same
// build, unlike time. bench/instructions.py runs this program under valgrind and prints the table.
//
// Each case warms up, then runs its loop with callgrind's collection switched on and dumps the counts
// under the case's name; the script divides each dump by the loop's count. The library is reached as a
// host reaches it, through the shared object's exported names and interfaces, so that its per-thread
// state costs what it costs in a host. Outside valgrind the loops run without being counted.
//
// Usage: zorv_skiv_instruction_count [iterations per case, default 10000]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <valgrind/callgrind.h>

#include "BenchHost.h"
#include "ZorvSkivLogDirectory.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::bench;

constexpr int kWarmUp = 64;  // first calls bind symbols and fill per-thread state

int gIterations = 10000;

// Runs body kWarmUp times uncounted, then gIterations times counted, and dumps the count as name.
template <typename Body>
void count(const char* name, Body body) {
  for (int i = 0; i < kWarmUp; ++i) {
    body();
  }
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < gIterations; ++i) {
    body();
  }
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
}

std::string logPath(const char* name) {
  return std::string(kLogDirectory) + name;
}

void countLogCases() {
  count("PluginLog, log open", [] { PluginLog(kTag, kSourceFile, kSourceLine, kMessage); });
  int frame = 0;
  count("PluginLog \"frame %d of %s\", log open",
        [&frame] { PluginLog(kTag, kSourceFile, kSourceLine, "frame %d of %s", ++frame, "camera"); });
  PluginCloseLog();
  count("PluginLog, log closed", [] { PluginLog(kTag, kSourceFile, kSourceLine, kMessage); });
  PluginOpenLog();
}

void countRawWrite() {
  const std::string record = typicalRecord();
  const int fd =
      ::open(logPath("raw_write.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
  std::mutex mutex;
  count("raw write(2) under a std::mutex", [&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (::write(fd, record.data(), record.size()) < 0) {
      std::abort();
    }
  });
  ::close(fd);
}

void countSpdlog() {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(logPath("spdlog.log"), true);
  spdlog::logger logger(kTag, sink);
  logger.set_pattern("[%Y-%m-%d %H:%M:%S.%e|%n|%s:%#|%t] %v");
  logger.flush_on(spdlog::level::trace);
  count("spdlog, basic file sink, flush every record", [&] {
    logger.log(spdlog::source_loc{kSourceFile, kSourceLine, ""}, spdlog::level::info, kMessage);
  });
}

// Frames through the manager's observer: first with no handlers, then with 8 on each path.
void countFrameCases() {
  FrameHost host;
  IZorvRTCVideoFrameObserver* const observer = host.observer;
  int first = 0;
  int second = 0;
  count("capture frame, 0 handlers", [&] { observer->onCaptureVideoFrame(&first); });
  count("render frame, 0 handlers", [&] { observer->onRenderVideoFrame(&first, &second); });
  host.addHandlers(8);
  count("capture frame, 8 handlers", [&] { observer->onCaptureVideoFrame(&first); });
  count("render frame, 8 handlers", [&] { observer->onRenderVideoFrame(&first, &second); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (gIterations = std::atoi(argv[1])) <= 0)) {
    std::fprintf(stderr, "usage: %s [iterations per case]\n", argv[0]);
    return 2;
  }
  std::filesystem::remove_all(kLogDirectory);
  std::filesystem::create_directories(kLogDirectory);
  if (!PluginOpenLog()) {
    std::fprintf(stderr, "%s: cannot open the log in %s\n", argv[0], kLogDirectory);
    return 1;
  }
  countLogCases();
  countRawWrite();
  countSpdlog();
  countFrameCases();
  return 0;
}
