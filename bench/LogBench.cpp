// The log's cost per record against the physical limit (one raw write) and against spdlog with a flush
// after every record. Run side by side; compare ratios, not absolute times.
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

#include "ZorvSkivLogDirectory.h"
#include "log/ZorvRTCLogManager.h"
#include "zorv_skiv/PluginLog.h"

namespace {

constexpr const char* kTag = "rtc plugin log";
constexpr const char* kSourceFile = "/work/src/plugin/ZorvSKIVAvPluginManager.cpp";
constexpr int kSourceLine = 142;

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

// A record exactly as PluginLog would build it now, for a raw write of the same length.
std::string typicalRecord() {
  return zorv::skiv::buildRecord(kTag, kSourceFile, kSourceLine, "Enter >>>>");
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
    PluginLog(kTag, kSourceFile, kSourceLine, "Enter >>>>");
  }
  state.SetItemsProcessed(state.iterations());
  closePluginLog(state);
}
BENCHMARK(BM_PluginLog)->ThreadRange(1, 8)->UseRealTime();

// The physical limit: one write(2) of a prebuilt record, under one mutex like the log's.
std::mutex gRawMutex;
int gRawFd = -1;

void BM_RawWrite(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gRawFd = ::open(logDirectory().path("raw_write.log").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
  }
  const std::string record = typicalRecord();
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(gRawMutex);  // the same serialisation the log has
    benchmark::DoNotOptimize(::write(gRawFd, record.data(), record.size()));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    ::close(gRawFd);
  }
}
BENCHMARK(BM_RawWrite)->ThreadRange(1, 8)->UseRealTime();

// Formatting alone: the record is built and dropped while no file is open.
void BM_PluginLogClosed(benchmark::State& state) {
  PluginCloseLog();
  for (auto _ : state) {
    PluginLog(kTag, kSourceFile, kSourceLine, "Enter >>>>");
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
    logger->log(spdlog::source_loc{kSourceFile, kSourceLine, ""}, spdlog::level::info, "Enter >>>>");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
