// Bench support: what the benchmark programs share as hosts of the library. The typical record, and
// the process's manager with its observer in reach, on the tests' fake engine.
#ifndef ZORV_SKIV_BENCH_BENCHHOST_H
#define ZORV_SKIV_BENCH_BENCHHOST_H

#include <unistd.h>

#include <cstdio>
#include <string>

#include "FakeEngine.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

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

using test::NullPlugin;

// The process's manager, attached to a fake engine that only keeps the observer, both paths enabled and
// no handlers yet. The manager is never released: it lives, like the log, until the process ends.
class FrameHost final {
 public:
  FrameHost() : manager(createZorvRtcAvPluginManager()) {
    manager->attachToEngine(&engine);
    observer = source.registered;
    manager->addPlugin("null plugin", test::makeNullPlugin);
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

  IZorvRTCVideoFrameObserver* observer = nullptr;

 private:
  void enable(bool on) {
    manager->enableCapture(on);
    manager->enableRender(on);
  }

  test::FakeFrameSource source;
  test::FakeEngine engine{&source};
  IZorvRTCAvPluginManager* manager;
};

}  // namespace bench
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_BENCH_BENCHHOST_H
