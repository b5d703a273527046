// What the log reader's tests and benchmark run the library with: a plugin with both frame handlers,
// and an engine whose own thread delivers frames to the observer registered with its frame source.
#ifndef ZORV_SKIV_TOOLS_LOG_SUPPORT_SAMPLEHOST_H
#define ZORV_SKIV_TOOLS_LOG_SUPPORT_SAMPLEHOST_H

#include <cstdint>
#include <thread>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace sample {

constexpr const char* kPluginTag = "sample plugin";  // the record each sample plugin writes when made

class Plugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  Plugin() { PluginLog(kPluginTag, __FILE__, __LINE__, "sample plugin made"); }
  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    return id == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override {}
  void onRenderFrame(void*, void*) override {}
};

inline IZorvRTCAvPlugin* makePlugin() {
  return new Plugin();
}

class FrameSource final : public IZorvRTCFrameSource {
 public:
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
    observer = registered;
    return 0;
  }
  IZorvRTCVideoFrameObserver* observer = nullptr;
};

class Engine final : public IZorvRTCEngine {
 public:
  explicit Engine(bool withSource = true) : hasSource(withSource) {}
  IZorvRTCFrameSource* getFrameSource() override { return hasSource ? &source : nullptr; }

  // One captured and one rendered frame per tick, from a thread of the engine's own, as fast as it
  // goes; none while no observer is registered. Returns when the thread has ended.
  void deliver(std::int64_t ticks) {
    std::thread worker([this, ticks] {
      int picture = 0;
      for (std::int64_t i = 0; i < ticks && source.observer != nullptr; ++i) {
        source.observer->onCaptureVideoFrame(&picture);
        source.observer->onRenderVideoFrame(&picture, &picture);
      }
    });
    worker.join();
  }

 private:
  bool hasSource;
  FrameSource source;
};

}  // namespace sample
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_SUPPORT_SAMPLEHOST_H
