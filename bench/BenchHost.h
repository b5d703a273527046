// Bench support: what the benchmark programs share as hosts of the library. The typical record, a
// plugin whose handlers do nothing, and the process's manager with its observer in reach.
#ifndef ZORV_SKIV_BENCH_BENCHHOST_H
#define ZORV_SKIV_BENCH_BENCHHOST_H

#include <unistd.h>

#include <cstdio>
#include <string>

#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"

namespace zorv {
namespace skiv {
namespace bench {

// The typical record: what the library's own classes log on entering an operation.
constexpr const char* kTag = "rtc plugin log";
constexpr const char* kSourceFile = "/work/src/plugin/ZorvSKIVAvPluginManager.cpp";
constexpr int kSourceLine = 142;
constexpr const char* kMessage = "Enter >>>>";

// The typical record's bytes for this thread, as the record format defines them, for raw writes.
inline std::string typicalRecord() {
  char record[256];
  const int length = std::snprintf(
      record, sizeof record, "[%04d-%02d-%02d %02d:%02d:%02d.%03d|%s|%s:%d|%d] %s\n", 2026, 12, 23, 10, 41,
      10, 123, kTag, "ZorvSKIVAvPluginManager.cpp", kSourceLine, static_cast<int>(gettid()), kMessage);
  return std::string(record, static_cast<std::size_t>(length));
}

// Both frame handlers, each doing nothing, so that a frame's cost is the observer's own. Called through
// the interfaces, so the calls stay.
class NullPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId)
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    if (id == kRenderFrameHandlerId)
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    return nullptr;
  }
  void onCaptureFrame(void*) override {}
  void onRenderFrame(void*, void*) override {}
};

// The process's manager, attached to an engine that only keeps the observer, both paths enabled and no
// handlers yet. The manager is never released: it lives, like the log, until the process ends.
class FrameHost final : public IZorvRTCFrameSource, public IZorvRTCEngine {
 public:
  FrameHost() : manager(createZorvRtcAvPluginManager()) {
    manager->attachToEngine(this);
    manager->addPlugin("null plugin", [] { return static_cast<IZorvRTCAvPlugin*>(new NullPlugin()); });
    enable(true);
  }

  // Appends the null plugin's handlers count times to both paths, with the paths off meanwhile.
  void addHandlers(int count) {
    IZorvRTCAvPlugin* const plugin = manager->getPluginContainer()->getPlugin(0);
    enable(false);
    for (int i = 0; i < count; ++i) {
      manager->setCapturePlugins(&plugin, 1);
      manager->setRenderPlugins(&plugin, 1);
    }
    enable(true);
  }

  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
    observer = registered;
    return 0;
  }
  IZorvRTCFrameSource* getFrameSource() override { return this; }

  IZorvRTCVideoFrameObserver* observer = nullptr;

 private:
  void enable(bool on) {
    manager->enableCapture(on);
    manager->enableRender(on);
  }

  IZorvRTCAvPluginManager* manager;
};

}  // namespace bench
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_BENCH_BENCHHOST_H
