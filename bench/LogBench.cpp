// The log's cost per record against the physical limit (one raw write) and against spdlog with a flush
// after every record, and a frame's cost against two raw writes. Run side by side; compare ratios, not
// absolute times. The library is the shared object, called as a host calls it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "BenchHost.h"
#include "ZorvSkivLogDirectory.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv::bench;

// The bench's log directory starts empty and exists for the whole run; the library never creates it.
struct LogDirectory {
  LogDirectory() {
    std::filesystem::remove_all(zorv::skiv::kLogDirectory);
    std::filesystem::create_directories(zorv::skiv::kLogDirectory);
  }
  std::string path(const char* name) const { return std::string(zorv::skiv::kLogDirectory) + name; }
};
const LogDirectory& logDirectory() {
  static const LogDirectory directory;
  return directory;
}

// Opens the plugin log once for all threads of a case, and closes it after the last.
void openPluginLog(const benchmark::State& state) {
  logDirectory();
  if (state.thread_index() == 0) {
    PluginOpenLog();
  }
}
void closePluginLog(const benchmark::State& state) {
  if (state.thread_index() == 0) {
    PluginCloseLog();
  }
}

void BM_PluginLog(benchmark::State& state) {
  openPluginLog(state);
  for (auto _ : state) {
    PluginLog(kTag, kSourceFile, kSourceLine, kMessage);
  }
  state.SetItemsProcessed(state.iterations());
  closePluginLog(state);
}
BENCHMARK(BM_PluginLog)->ThreadRange(1, 8)->UseRealTime();

// The physical limit: one write(2) of a prebuilt record, under one mutex like the log's.
std::mutex gRawMutex;
int gRawFd = -1;

// Opens the raw writes' file once for all threads of a case, and closes it after the last.
void openRawFile(const benchmark::State& state) {
  if (state.thread_index() == 0) {
    gRawFd = ::open(logDirectory().path("raw_write.log").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
  }
}
void closeRawFile(const benchmark::State& state) {
  if (state.thread_index() == 0) {
    ::close(gRawFd);
  }
}

void rawWrite(const std::string& record) {
  std::lock_guard<std::mutex> lock(gRawMutex);  // the same serialisation the log has
  benchmark::DoNotOptimize(::write(gRawFd, record.data(), record.size()));
}

void BM_RawWrite(benchmark::State& state) {
  openRawFile(state);
  const std::string record = typicalRecord();
  for (auto _ : state) {
    rawWrite(record);
  }
  state.SetItemsProcessed(state.iterations());
  closeRawFile(state);
}
BENCHMARK(BM_RawWrite)->ThreadRange(1, 8)->UseRealTime();

// A frame writes two records: two raw writes are its physical limit.
void BM_TwoRawWrites(benchmark::State& state) {
  openRawFile(state);
  const std::string record = typicalRecord();
  for (auto _ : state) {
    rawWrite(record);
    rawWrite(record);
  }
  state.SetItemsProcessed(state.iterations());
  closeRawFile(state);
}
BENCHMARK(BM_TwoRawWrites);

// A captured frame through the manager's observer to eight handlers that do nothing, log open.
void BM_CaptureFrame8(benchmark::State& state) {
  static FrameHost* const host = [] {
    logDirectory();
    FrameHost* const created = new FrameHost();  // lives with the manager until the process ends
    created->addHandlers(8);
    return created;
  }();
  PluginOpenLog();
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host->observer->onCaptureVideoFrame(&frame));
  }
  state.SetItemsProcessed(state.iterations());
  PluginCloseLog();
}
BENCHMARK(BM_CaptureFrame8);

// Formatting alone: the record is built and dropped while no file is open.
void BM_PluginLogClosed(benchmark::State& state) {
  PluginCloseLog();
  for (auto _ : state) {
    PluginLog(kTag, kSourceFile, kSourceLine, kMessage);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginLogClosed)->ThreadRange(1, 8)->UseRealTime();

// A message with a conversion takes the formatting path.
void BM_PluginLogClosedFormatted(benchmark::State& state) {
  PluginCloseLog();
  int frame = 0;
  for (auto _ : state) {
    PluginLog(kTag, kSourceFile, kSourceLine, "frame %d of %s", ++frame, "camera");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginLogClosedFormatted);

// The peer: spdlog with a basic file sink, the same record layout, and a flush after every record.
std::shared_ptr<spdlog::logger> spdlogLogger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(logDirectory().path("spdlog.log"), true);
    auto created = std::make_shared<spdlog::logger>(kTag, sink);
    created->set_pattern("[%Y-%m-%d %H:%M:%S.%e|%n|%s:%#|%t] %v");
    created->flush_on(spdlog::level::trace);
    return created;
  }();
  return logger;
}

void BM_Spdlog(benchmark::State& state) {
  const std::shared_ptr<spdlog::logger> logger = spdlogLogger();
  for (auto _ : state) {
    logger->log(spdlog::source_loc{kSourceFile, kSourceLine, ""}, spdlog::level::info, kMessage);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
