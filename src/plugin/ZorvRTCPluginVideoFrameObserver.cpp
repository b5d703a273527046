#include "plugin/ZorvRTCPluginVideoFrameObserver.h"

#include <exception>
#include <utility>

#include "check/HostChecks.h"
#include "plugin/FrameWalk.h"
#include "plugin/HandlerCall.h"
#include "plugin/PluginRecord.h"

namespace zorv {
namespace skiv {
namespace {

// Writes the record of the plugin at number (from 1) of a set...Plugins array whose queryInterface for
// path's handler threw the exception in flight; a std::bad_alloc goes on to the host instead.
void queryThrew(const char* path, std::int32_t number) {
  passOnBadAlloc();
  char text[kWhatBytes + 4] = {};
  if (describeThrown(text)) {
    ZORV_SKIV_RECORD("queryInterface of plugin #%d for the %s path threw: %s", number, path, text);
  } else {
    ZORV_SKIV_RECORD(
        "queryInterface of plugin #%d for the %s path threw something other than a "
        "std::exception",
        number, path);
  }
}

// Appends to handlers what each non-null plugin answers for identifier, in array order. A plugin whose
// queryInterface throws is named in the log and passed over.
template <typename Handler>
void collectHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count, std::uint32_t identifier, int path,
                     std::vector<Handler*>& handlers) {
  if (plugins == nullptr) {
    return;
  }
  const char* const pathName = path == check::kCapturePath ? "capture" : "render";
  for (std::int32_t i = 0; i < count; ++i) {
    IZorvRTCAvPlugin* plugin = plugins[i];
    if (plugin == nullptr) {
      continue;
    }
    void* handler = nullptr;
    callContained([plugin, identifier, &handler] { handler = plugin->queryInterface(identifier); },
                  [pathName, i] { queryThrew(pathName, i + 1); });
    if (handler != nullptr) {
      handlers.push_back(static_cast<Handler*>(handler));
      check::handlerAdded(path, plugin, handlers.size());
    }
  }
}

}  // namespace

// Counts one collection of handlers for its length, and deletes the observer at the end of the outermost
// if its owner let go of it meanwhile. Declared before the call's other locals.
class ZorvRTCPluginVideoFrameObserver::Collection {
 public:
  explicit Collection(ZorvRTCPluginVideoFrameObserver& collecting) : observer(collecting) {
    ++observer.collections;
  }
  ~Collection() {
    if (--observer.collections == 0 && observer.deletePending) {
      observer.deleteIfIdle();
    }
  }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

 private:
  ZorvRTCPluginVideoFrameObserver& observer;
};

ZorvRTCPluginVideoFrameObserver::ZorvRTCPluginVideoFrameObserver() {
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
}

ZorvRTCPluginVideoFrameObserver::~ZorvRTCPluginVideoFrameObserver() {
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

// Hands each handler of the list to deliver, in order, marked as this thread's walk. Nothing may change
// the list during the walk: the host only while its path is off, and plugin code on this thread is
// refused. So it is read once, and an empty one needs no walk.
template <typename Handler, typename Deliver>
void ZorvRTCPluginVideoFrameObserver::walkHandlers(const char* path, const std::vector<Handler*>& list,
                                                   Deliver deliver) {
  Handler* const* const handlers = list.data();
  const std::size_t count = list.size();
  if (count == 0) {
    return;
  }
  FrameWalk walk(*this, path, tFrameWalk);
  for (std::size_t i = 0; i < count; ++i) {
    walk.position = i;
    const check::HandlerTimer timer(path, walk.number());
    callContained([&deliver, handler = handlers[i]] { deliver(handler); },
                  [&walk] { handlerThrew(walk.path, walk.number()); });
  }
}

bool ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame(void* frame) {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (!m_EnableCapture.load(std::memory_order_acquire)) {
    ZORV_SKIV_RECORD("m_EnableCapture == false\n");
    return m_EnableCapture.load(std::memory_order_relaxed);
  }
  const check::FrameWalkCount walks(check::kCapturePath);
  if (!walks.admitted()) {
    return false;
  }
  // Every handler gets the frame once the walk has begun, whatever happens to the flag meanwhile.
  walkHandlers("capture", captureHandlers,
               [frame](IZorvRTCCaptureFrameHandler* handler) { handler->onCaptureFrame(frame); });
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  const bool enabled = m_EnableCapture.load(std::memory_order_relaxed);
  if (deletePending) {
    deleteIfIdle();
  }
  return enabled;
}

bool ZorvRTCPluginVideoFrameObserver::onRenderVideoFrame(void* first, void* second) {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (!m_EnableRender.load(std::memory_order_acquire)) {
    ZORV_SKIV_RECORD("m_EnableRender == false\n");
    return m_EnableRender.load(std::memory_order_relaxed);
  }
  const check::FrameWalkCount walks(check::kRenderPath);
  if (!walks.admitted()) {
    return false;
  }
  // The flag is tested afresh before each handler; the walk always runs to the end of the list.
  walkHandlers("render", renderHandlers, [this, first, second](IZorvRTCRenderFrameHandler* handler) {
    if (m_EnableRender.load(std::memory_order_relaxed)) {
      handler->onRenderFrame(first, second);
    }
  });
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  const bool enabled = m_EnableRender.load(std::memory_order_relaxed);
  if (deletePending) {
    deleteIfIdle();
  }
  return enabled;
}

void ZorvRTCPluginVideoFrameObserver::handlerThrew(const char* path, unsigned number) {
  char text[kWhatBytes + 4] = {};
  if (describeThrown(text)) {
    ZORV_SKIV_RECORD("%s handler #%u threw: %s", path, number, text);
  } else {
    ZORV_SKIV_RECORD("%s handler #%u threw something other than a std::exception", path, number);
  }
}

bool ZorvRTCPluginVideoFrameObserver::walkedOnThisThread() const {
  for (const FrameWalk* walk = tFrameWalk; walk != nullptr; walk = walk->outer) {
    if (walk->observer == this) {
      return true;
    }
  }
  return false;
}

void ZorvRTCPluginVideoFrameObserver::deleteWhenIdle(std::unique_ptr<ZorvRTCAvPluginContainer> plugins) {
  heldContainer = std::move(plugins);
  deletePending = true;
}

void ZorvRTCPluginVideoFrameObserver::deleteIfIdle() {
  if (walkedOnThisThread() || collecting()) {
    return;  // an outer walk or collection of this thread still reads the list; it deletes at its end
  }
  // The observer first: its lists point into the container's plugins.
  ZorvRTCAvPluginContainer* const plugins = heldContainer.release();
  delete this;
  if (plugins != nullptr && plugins->busy()) {
    plugins->deleteWhenIdle();
  } else {
    delete plugins;
  }
}

bool ZorvRTCPluginVideoFrameObserver::queryFlagA() {
  ZORV_SKIV_RECORD("Enter >>>>");
  return true;
}

bool ZorvRTCPluginVideoFrameObserver::queryFlagB() {
  ZORV_SKIV_RECORD("Enter >>>>");
  return true;
}

// Writes only its Enter record, unlike setEnableRender: the sequence that readers of the log know.
bool ZorvRTCPluginVideoFrameObserver::setEnableCapture(bool enable) {
  ZORV_SKIV_RECORD("Enter >>>>");
  m_EnableCapture.store(enable, std::memory_order_release);
  return enable;
}

bool ZorvRTCPluginVideoFrameObserver::setEnableRender(bool enable) {
  ZORV_SKIV_RECORD("Enter >>>>");
  m_EnableRender.store(enable, std::memory_order_release);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return m_EnableRender.load(std::memory_order_relaxed);
}

std::int32_t ZorvRTCPluginVideoFrameObserver::addCaptureHandlers(IZorvRTCAvPlugin* const* plugins,
                                                                 std::int32_t count) {
  const Collection collection(*this);  // the observer may be gone once it ends
  ZORV_SKIV_RECORD("Enter >>>>");
  const check::WalkPause pause =
      check::WalkPause::listChange("setCapturePlugins", check::kCapturePath, m_EnableCapture);
  if (!pause.mayProceed()) {
    return 0;
  }
  collectHandlers(plugins, count, kCaptureFrameHandlerId, check::kCapturePath, captureHandlers);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCPluginVideoFrameObserver::addRenderHandlers(IZorvRTCAvPlugin* const* plugins,
                                                                std::int32_t count) {
  const Collection collection(*this);  // the observer may be gone once it ends
  ZORV_SKIV_RECORD("Enter >>>>");
  const check::WalkPause pause =
      check::WalkPause::listChange("setRenderPlugins", check::kRenderPath, m_EnableRender);
  if (!pause.mayProceed()) {
    return 0;
  }
  collectHandlers(plugins, count, kRenderFrameHandlerId, check::kRenderPath, renderHandlers);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

}  // namespace skiv
}  // namespace zorv
