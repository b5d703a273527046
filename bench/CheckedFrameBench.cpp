// What the checked library costs on the frame path: one capture frame through each library's own
// manager, the production and the checked one loaded side by side, with 0 and 8 handlers and the log
// open. Compare the two in one run only.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "ZorvSkivLogDirectory.h"

namespace {

using namespace zorv::skiv;

using Factory = IZorvRTCAvPluginManager* (*)();

// One library's manager, attached to an engine that keeps the observer, with the null plugin on both
// paths as often as asked and both paths enabled.
struct LoadedHost final : IZorvRTCFrameSource, IZorvRTCEngine {
  explicit LoadedHost(const char* path) {
    void* const library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "%s: %s\n", path, dlerror());
      std::exit(2);
    }
    manager = reinterpret_cast<Factory>(dlsym(library, "createZorvRtcAvPluginManager"))();
    manager->attachToEngine(this);
    manager->addPlugin("null plugin", [] { return static_cast<IZorvRTCAvPlugin*>(new bench::NullPlugin()); });
  }
  // At least count handlers on the capture path; lists only grow.
  void handlers(int count) {
    IZorvRTCAvPlugin* const plugin = manager->getPluginContainer()->getPlugin(0);
    manager->enableCapture(false);
    for (; collected < count; ++collected) {
      manager->setCapturePlugins(&plugin, 1);
    }
    manager->enableCapture(true);
  }
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
    observer = registered;
    return 0;
  }
  IZorvRTCFrameSource* getFrameSource() override { return this; }

  IZorvRTCAvPluginManager* manager = nullptr;
  IZorvRTCVideoFrameObserver* observer = nullptr;
  int collected = 0;
};

// Each library's one manager, for the process's life.
LoadedHost& hostOf(const char* path) {
  std::filesystem::create_directories(kLogDirectory);
  static LoadedHost* const production = new LoadedHost(ZORV_SKIV_LIBRARY_PATH);
  static LoadedHost* const checked = new LoadedHost(ZORV_SKIV_CHECKED_LIBRARY_PATH);
  return std::string(path) == ZORV_SKIV_LIBRARY_PATH ? *production : *checked;
}

void captureFrames(benchmark::State& state, const char* path) {
  LoadedHost* const host = &hostOf(path);
  host->handlers(static_cast<int>(state.range(0)));
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host->observer->onCaptureVideoFrame(&frame));
  }
  state.SetItemsProcessed(state.iterations());
  host->manager->enableCapture(false);
}

void BM_CaptureFrameProduction(benchmark::State& state) {
  captureFrames(state, ZORV_SKIV_LIBRARY_PATH);
}
void BM_CaptureFrameChecked(benchmark::State& state) {
  captureFrames(state, ZORV_SKIV_CHECKED_LIBRARY_PATH);
}
// The cases run in this order, as the lists only grow: 0 handlers, then 8.
BENCHMARK(BM_CaptureFrameProduction)->Arg(0)->ArgName("handlers");
BENCHMARK(BM_CaptureFrameChecked)->Arg(0)->ArgName("handlers");
BENCHMARK(BM_CaptureFrameProduction)->Arg(8)->ArgName("handlers");
BENCHMARK(BM_CaptureFrameChecked)->Arg(8)->ArgName("handlers");

}  // namespace

BENCHMARK_MAIN();
