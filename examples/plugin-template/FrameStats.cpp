// FrameStats, a plugin module: the mean luma of captured frames and the capture-to-render time of
// rendered ones. Copy this folder to start a plugin of your own.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/PluginLog.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

using namespace zorv::skiv;

namespace {

class FrameStats final : public IZorvRTCAvPlugin,
                         public IZorvRTCCaptureFrameHandler,
                         public IZorvRTCRenderFrameHandler {
 public:
  // Host thread, inside clearPlugins or release: no frame reaches the handlers any more.
  ~FrameStats() override {
    const unsigned long long frames = captured.load(std::memory_order_relaxed);
    const unsigned long long shown = rendered.load(std::memory_order_relaxed);
    PluginLog("frame stats", __FILE__, __LINE__, "captured %llu, mean luma %llu; rendered %llu, mean %lld us",
              frames, frames ? lumaSum.load(std::memory_order_relaxed) / frames : 0ull, shown,
              shown ? latencySumUs.load(std::memory_order_relaxed) / static_cast<long long>(shown) : 0ll);
  }

  // Host thread, inside setCapturePlugins or setRenderPlugins. The cast picks the handler's own
  // subobject: the library calls through the pointer as that interface.
  void* queryInterface(uint32_t identifier) override {
    if (identifier == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }

  // Engine threads, several at once: the counters are the only state the calls share.
  void onCaptureFrame(void* value) override {
    const ZorvRTCVideoFrame* frame = static_cast<const ZorvRTCVideoFrame*>(value);
    if (frame->width <= 0 || frame->height <= 0) {
      return;  // not a picture: nothing to measure
    }
    unsigned long long sum = 0;
    for (int32_t row = 0; row < frame->height; ++row) {
      const uint8_t* pixel =
          frame->planes[kZorvRTCPlaneY] + static_cast<std::ptrdiff_t>(row) * frame->strides[kZorvRTCPlaneY];
      for (int32_t column = 0; column < frame->width; ++column) {
        sum += pixel[column];
      }
    }
    const unsigned long long pixels =
        static_cast<unsigned long long>(frame->width) * static_cast<unsigned long long>(frame->height);
    lumaSum.fetch_add(sum / pixels, std::memory_order_relaxed);
    captured.fetch_add(1, std::memory_order_relaxed);
  }

  void onRenderFrame(void* first, void* second) override {
    const ZorvRTCVideoFrame* frame = static_cast<const ZorvRTCVideoFrame*>(first);
    const int64_t renderTimeUs = *static_cast<const int64_t*>(second);
    latencySumUs.fetch_add(renderTimeUs - frame->presentationTimeUs, std::memory_order_relaxed);
    rendered.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  // relaxed: independent counters, read only in the destructor, after the last frame call.
  std::atomic<unsigned long long> captured{0};
  std::atomic<unsigned long long> lumaSum{0};
  std::atomic<unsigned long long> rendered{0};
  std::atomic<long long> latencySumUs{0};
};

// The factory: called once per registration, on the host's thread. The library owns what it returns.
IZorvRTCAvPlugin* makeFrameStats() {
  return new FrameStats();
}

}  // namespace

// The module's one export: the plugin's name and factory, for the host that loads this module.
extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  static const ZorvRTCPluginModule module = {kPluginModuleVersion, "frame stats", &makeFrameStats};
  return &module;
}
