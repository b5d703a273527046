// The frame path: one frame call through the observer with 0, 1 and 8 handlers, log open and closed.
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "ZorvSkivLogDirectory.h"
#include "plugin/ZorvRTCPluginVideoFrameObserver.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv;

using bench::NullPlugin;

// An enabled observer with `handlers` handlers on both paths; the log open or closed as asked.
struct Fixture {
  // The vector gets its full size here and does not grow later, so the addresses handed to the
  // observer stay valid.
  Fixture(int handlers, bool logOpen) : plugins(static_cast<std::size_t>(handlers)) {
    std::filesystem::create_directories(kLogDirectory);
    // Starts from a closed log, so that logOpen alone decides what the timed loop meets.
    PluginCloseLog();
    std::vector<IZorvRTCAvPlugin*> pointers;
    for (NullPlugin& plugin : plugins) {
      pointers.push_back(&plugin);
    }
    // With 0 handlers, data() may be null and goes in with a count of 0.
    observer.addCaptureHandlers(pointers.data(), handlers);
    observer.addRenderHandlers(pointers.data(), handlers);
    observer.setEnableCapture(true);
    observer.setEnableRender(true);
    if (logOpen) {
      PluginOpenLog();
    }
  }
  ~Fixture() { PluginCloseLog(); }

  std::vector<NullPlugin> plugins;
  // Declared after plugins and so destroyed before them: the observer does not outlive the
  // handlers it was given.
  ZorvRTCPluginVideoFrameObserver observer;
};

void BM_CaptureFrame(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)), state.range(1) != 0);
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.observer.onCaptureVideoFrame(&frame));
  }
  state.SetItemsProcessed(state.iterations());
}
// Three handler counts times two log states make six cases; the pair {8, 1} runs 8 handlers with
// the log open.
BENCHMARK(BM_CaptureFrame)->ArgsProduct({{0, 1, 8}, {0, 1}})->ArgNames({"handlers", "log_open"});

void BM_RenderFrame(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)), state.range(1) != 0);
  int first = 0;
  int second = 0;
  for (auto _ : state) {
    // DoNotOptimize keeps the call's result in use, so the compiler cannot drop it.
    benchmark::DoNotOptimize(fixture.observer.onRenderVideoFrame(&first, &second));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderFrame)->ArgsProduct({{0, 1, 8}, {0, 1}})->ArgNames({"handlers", "log_open"});

}  // namespace

BENCHMARK_MAIN();
