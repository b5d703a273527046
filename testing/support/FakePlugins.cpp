/*
 * Records what is done to the fake plugins and handlers in one process-wide event list, which a
 * test empties with take(). Handlers and plugins record first and run the test's hook afterwards,
 * except that queryInterface runs its hook before it records.
 */
#include "support/FakePlugins.h"

#include <memory>

#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace test {

std::mutex Events::mutex;
std::vector<std::string> Events::events;

void Events::add(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back(event);
}

std::vector<std::string> Events::take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> taken;
  // Swapping under the lock hands over the events and clears the list in one step, so an event
  // added meanwhile lands in the next take.
  taken.swap(events);
  return taken;
}

void FakeCaptureHandler::onCaptureFrame(void* frame) {
  calls.fetch_add(1, std::memory_order_relaxed);
  lastFrame.store(frame, std::memory_order_relaxed);
  Events::add("capture " + owner);
  // The event lock is already released here, so the hook may itself cause further events without a
  // deadlock.
  if (during) {
    during();
  }
}

void FakeRenderHandler::onRenderFrame(void* first, void* second) {
  calls.fetch_add(1, std::memory_order_relaxed);
  lastFirst.store(first, std::memory_order_relaxed);
  lastSecond.store(second, std::memory_order_relaxed);
  Events::add("render " + owner);
  if (during) {
    during();
  }
}

// capture and render copy the member name, which is declared before them and so is set first;
// pluginName has been moved from by then.
FakePlugin::FakePlugin(std::string pluginName, Handlers pluginHandlers)
    : name(std::move(pluginName)), handlers(pluginHandlers), capture(name), render(name) {}

FakePlugin::~FakePlugin() {
  PluginLog("fake plugin", __FILE__, __LINE__, "deleting %s", name.c_str());
  Events::add("delete " + name);
  if (whileDeleting) {
    whileDeleting();
  }
}

void* FakePlugin::queryInterface(std::uint32_t identifier) {
  queries.fetch_add(1, std::memory_order_relaxed);
  if (whileQuerying) {
    whileQuerying();
  }
  if (identifier == kCaptureFrameHandlerId) {
    Events::add("query " + name + " capture");
    // The bit test picks the answer: kBoth is 3 and 3 & 1 is 1, so the handler is returned, while
    // kRender is 2 and 2 & 1 is 0, which gives null. The query is recorded either way.
    return (handlers & kCapture) != 0 ? static_cast<IZorvRTCCaptureFrameHandler*>(&capture) : nullptr;
  }
  if (identifier == kRenderFrameHandlerId) {
    Events::add("query " + name + " render");
    return (handlers & kRender) != 0 ? static_cast<IZorvRTCRenderFrameHandler*>(&render) : nullptr;
  }
  Events::add("query " + name + " unknown");
  return nullptr;
}

IZorvRTCAvPlugin* makeNothing() {
  Events::add("factory nothing");
  return nullptr;
}

std::function<void()> Reentry::duringFactory;
std::function<void()> Reentry::duringDelete;
std::function<void()> Reentry::duringQuery;

IZorvRTCAvPlugin* makeReentrantPlugin() {
  Events::add("factory r");
  // Owned here until release, so that a duringFactory that throws deletes the plugin, which
  // records "delete r".
  std::unique_ptr<FakePlugin> plugin(new FakePlugin("r", FakePlugin::kBoth));
  // The hooks look up Reentry when they run, so a test may set or clear its functions after the
  // plugin is made.
  plugin->whileDeleting = [] {
    if (Reentry::duringDelete) {
      Reentry::duringDelete();
    }
  };
  plugin->whileQuerying = [] {
    if (Reentry::duringQuery) {
      Reentry::duringQuery();
    }
  };
  if (Reentry::duringFactory) {
    Reentry::duringFactory();
  }
  return plugin.release();
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
