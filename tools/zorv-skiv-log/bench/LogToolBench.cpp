// zorv-skiv-log on large logs that the library itself wrote: a run whose engine thread delivered
// frames on both paths, a quarter of a record count in frames. Reports records per second and the
// process's peak resident memory after each case: flat memory shows as the same peak for 100 000
// records and for a million.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Check.h"
#include "FakeEngine.h"
#include "Tool.h"
#include "ZorvSkivLogDirectory.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv;
namespace fs = std::filesystem;

// A log of about records records, written by one run of the library; made once per size.
const std::string& logOf(std::int64_t records) {
  static std::map<std::int64_t, std::string> made;
  std::string& path = made[records];
  if (!path.empty()) {
    return path;
  }
  const fs::path directory(kLogDirectory);
  fs::create_directories(directory);
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    fs::remove(entry.path());
  }
  // One manager serves every log, and each log holds a whole set-up: a plugin registered, its handlers
  // collected while the paths are off, the observer attached, and both paths switched on, then off.
  static test::FakeFrameSource source;
  static test::FakeEngine engine(&source);
  static IZorvRTCAvPluginManager* manager = createZorvRtcAvPluginManager();
  PluginOpenLog();  // the factory opened the first log already
  static const char* const kNames[] = {"first", "second", "third", "fourth"};
  static std::size_t registered = 0;
  manager->addPlugin(kNames[registered++ % 4], test::makeNullPlugin);
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  IZorvRTCAvPlugin* plugin = container->getPlugin(container->getPluginCount() - 1);
  manager->setCapturePlugins(&plugin, 1);
  manager->setRenderPlugins(&plugin, 1);
  manager->attachToEngine(&engine);
  manager->enableCapture(true);
  manager->enableRender(true);
  test::deliverFrames(source, records / 4);  // four records a tick
  manager->enableCapture(false);
  manager->enableRender(false);
  PluginCloseLog();
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    path = (directory.parent_path().parent_path() / ("zorv-skiv-log-" + std::to_string(records) + ".log"))
               .string();
    fs::rename(entry.path(), path);
    break;
  }
  return path;
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports kibibytes
}

// Counts what is written to it, and keeps nothing.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void run(benchmark::State& state, std::vector<std::string> arguments) {
  const std::string& log = logOf(state.range(0));
  arguments.push_back(log);
  NullBuffer nothing;
  std::ostream out(&nothing);
  std::ostringstream err;
  for (auto _ : state) {
    if (logtool::runTool(arguments, out, err) > 1) {
      state.SkipWithError(err.str().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(log)));
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void BM_Summary(benchmark::State& state) {
  run(state, {"summary"});
}
void BM_Check(benchmark::State& state) {
  run(state, {"check"});
}
void BM_Trace(benchmark::State& state) {
  run(state, {"trace", "-o", "-"});
}

BENCHMARK(BM_Summary)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
