// Test support: fake plugins and handlers that count and record what the library does to them.
#ifndef ZORV_SKIV_TESTING_SUPPORT_FAKEPLUGINS_H
#define ZORV_SKIV_TESTING_SUPPORT_FAKEPLUGINS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {
namespace test {

// What happened to the fakes, in order: "factory p1", "query p1 capture", "capture p1", "delete p1".
class Events {
 public:
  static void add(const std::string& event);
  static std::vector<std::string> take();  // returns and clears

 private:
  static std::mutex mutex;  // handlers may record from several engine threads at once
  static std::vector<std::string> events;
};

struct FakeCaptureHandler final : IZorvRTCCaptureFrameHandler {
  explicit FakeCaptureHandler(std::string ownerName) : owner(std::move(ownerName)) {}
  void onCaptureFrame(void* frame) override;

  std::string owner;
  std::atomic<int> calls{0};
  std::atomic<void*> lastFrame{nullptr};
  std::function<void()> during;  // runs inside each call, set by a test
};

struct FakeRenderHandler final : IZorvRTCRenderFrameHandler {
  explicit FakeRenderHandler(std::string ownerName) : owner(std::move(ownerName)) {}
  void onRenderFrame(void* first, void* second) override;

  std::string owner;
  std::atomic<int> calls{0};
  std::atomic<void*> lastFirst{nullptr};
  std::atomic<void*> lastSecond{nullptr};
  std::function<void()> during;
};

// A plugin with a capture handler, a render handler, both or neither.
class FakePlugin final : public IZorvRTCAvPlugin {
 public:
  enum Handlers { kNone = 0, kCapture = 1, kRender = 2, kBoth = 3 };
  FakePlugin(std::string name, Handlers handlers);
  ~FakePlugin() override;
  void* queryInterface(std::uint32_t identifier) override;

  const std::string name;
  const Handlers handlers;
  FakeCaptureHandler capture;
  FakeRenderHandler render;
  std::atomic<int> queries{0};
  std::function<void()> whileDeleting;  // runs inside the destructor, set by a test
  std::function<void()> whileQuerying;  // runs inside each queryInterface, before it answers
};

// Factories: each makes a FakePlugin named "p<N>" with both handlers, and records the call.
template <int N>
IZorvRTCAvPlugin* makePlugin() {
  Events::add("factory p" + std::to_string(N));
  return new FakePlugin("p" + std::to_string(N), FakePlugin::kBoth);
}

// A factory that makes nothing.
IZorvRTCAvPlugin* makeNothing();

// Plugin code that calls back into the library: makeReentrantPlugin runs duringFactory before it returns
// a FakePlugin named "r", and that plugin runs duringDelete from its destructor and duringQuery from its
// queryInterface. Any may be empty.
struct Reentry {
  static std::function<void()> duringFactory;
  static std::function<void()> duringDelete;
  static std::function<void()> duringQuery;
};
IZorvRTCAvPlugin* makeReentrantPlugin();

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_FAKEPLUGINS_H
