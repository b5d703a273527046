#include "plugin/ZorvRTCPluginVideoFrameObserver.h"

#include <cstring>
#include <exception>
#include <utility>

#include "check/HostChecks.h"
#include "log/OneLineText.h"
#include "plugin/FrameWalk.h"
#include "plugin/HandlerCall.h"
#include "plugin/PluginRecord.h"

namespace zorv {
namespace skiv {
namespace {

// Bytes of a handler exception's what() that its record keeps.
constexpr std::size_t kWhatBytes = 160;

// Appends to handlers what each non-null plugin answers for identifier, in array order.
template <typename Handler>
void collectHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count, std::uint32_t identifier, int path,
                     std::vector<Handler*>& handlers) {
  if (plugins == nullptr) {
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    IZorvRTCAvPlugin* plugin = plugins[i];
    if (plugin == nullptr) {
      continue;
    }
    if (void* handler = plugin->queryInterface(identifier)) {
      handlers.push_back(static_cast<Handler*>(handler));
      check::handlerAdded(path, plugin, handlers.size());
    }
  }
}

}  // namespace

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
  try {
    throw;
  } catch (const std::exception& error) {
    // At most kWhatBytes of it, on one line: a control byte would break the record's line.
    const char* what = error.what();
    char text[kWhatBytes + 4] = {};
    const std::size_t length = copyOnOneLine(what, text, kWhatBytes);
    if (what != nullptr && what[length] != '\0') {
      std::memcpy(text + length, "...", 3);
    }
    ZORV_SKIV_RECORD("%s handler #%u threw: %s", path, number, text);
  } catch (...) {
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
  if (walkedOnThisThread()) {
    return;  // an outer walk of this thread still reads the list; it deletes when it returns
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
