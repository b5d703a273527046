// Test and bench support: an engine and frame source made up for the library's hosts of the tests,
// the log reader's scenarios and the benchmarks, and a plugin whose handlers do nothing. Header-only
// and without GoogleTest, so that the benchmarks include it too: a placeholder operation, which the
// library must never call, reports its call through placeholderCalled, which the test support sets to
// fail the test.
#ifndef ZORV_SKIV_TESTING_FAKES_FAKEENGINE_H
#define ZORV_SKIV_TESTING_FAKES_FAKEENGINE_H

#include <cstdint>
#include <thread>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCEngine.h"

namespace zorv {
namespace skiv {
namespace test {

// Called with a placeholder's number when the library calls it; null, so ignored, outside the tests.
// Constant-initialised, so that a static initialiser of the test support may set it before main.
inline void (*placeholderCalled)(int number) = nullptr;

// A placeholder that reports its call; undefined at the end of this header.
#define ZORV_SKIV_FAKE_PLACEHOLDER(n)       \
  void placeholderOperation##n() override { \
    if (placeholderCalled != nullptr) {     \
      placeholderCalled(n);                 \
    }                                       \
  }

// Keeps the observer registered with it, and counts the registrations.
class FakeFrameSource final : public IZorvRTCFrameSource {
 public:
  ZORV_SKIV_FAKE_PLACEHOLDER(2)
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* observer) override {
    ++registrations;
    registered = observer;
    return 0;
  }

  int registrations = 0;
  IZorvRTCVideoFrameObserver* registered = nullptr;
};

// An engine whose frame source is the one given, null for an engine without one; counts the calls
// that ask for it.
class FakeEngine final : public IZorvRTCEngine {
 public:
  explicit FakeEngine(IZorvRTCFrameSource* frameSource) : source(frameSource) {}

  ZORV_SKIV_ENGINE_PLACEHOLDERS(ZORV_SKIV_FAKE_PLACEHOLDER)

  IZorvRTCFrameSource* getFrameSource() override {
    ++frameSourceCalls;
    return source;
  }

  IZorvRTCFrameSource* source;
  int frameSourceCalls = 0;
};

#undef ZORV_SKIV_FAKE_PLACEHOLDER

// One captured and one rendered frame per tick to the observer registered with source, from a thread
// of the engine's own, as fast as it goes; none while no observer is registered. Returns when the
// thread has ended.
inline void deliverFrames(const FakeFrameSource& source, std::int64_t ticks) {
  std::thread worker([&source, ticks] {
    int picture = 0;
    for (std::int64_t i = 0; i < ticks && source.registered != nullptr; ++i) {
      source.registered->onCaptureVideoFrame(&picture);
      source.registered->onRenderVideoFrame(&picture, &picture);
    }
  });
  worker.join();
}

// Both frame handlers, each doing nothing, so that a frame's cost is the library's own. Called through
// the interfaces, so the calls stay.
class NullPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    return id == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override {}
  void onRenderFrame(void*, void*) override {}
};

inline IZorvRTCAvPlugin* makeNullPlugin() {
  return new NullPlugin();
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_FAKES_FAKEENGINE_H
