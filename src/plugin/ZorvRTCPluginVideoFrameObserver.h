// The video frame observer that the manager attaches to the engine.
#ifndef ZORV_SKIV_SRC_PLUGIN_ZORVRTCPLUGINVIDEOFRAMEOBSERVER_H
#define ZORV_SKIV_SRC_PLUGIN_ZORVRTCPLUGINVIDEOFRAMEOBSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/ZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {

// Fans each frame from the engine out to the collected handlers, in the order they were collected.
// A handler that throws is named in the log and the walk goes on with the next one.
class ZorvRTCPluginVideoFrameObserver final : public IZorvRTCVideoFrameObserver {
 public:
  ZorvRTCPluginVideoFrameObserver();
  ~ZorvRTCPluginVideoFrameObserver() override;

  // Engine threads, any number at once. Reads the capture flag once, at entry.
  bool onCaptureVideoFrame(void* frame) override;
  // Engine threads, any number at once. Reads the render flag at entry and before every handler.
  bool onRenderVideoFrame(void* first, void* second) override;
  bool queryFlagA() override;
  bool queryFlagB() override;

  // Host thread, also while frames flow. Return the flag as stored.
  bool setEnableCapture(bool enable);
  bool setEnableRender(bool enable);

  // Host thread, only while the path is disabled and none of its frames is in flight. Append the
  // handlers of the non-null plugins in plugins[0..count), in array order; a plugin whose
  // queryInterface throws is named in the log and passed over, except for a std::bad_alloc, which
  // leaves. Always 0.
  std::int32_t addCaptureHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count);
  std::int32_t addRenderHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count);

  // True while this thread walks this observer's handlers.
  bool walkedOnThisThread() const;
  // True while addCaptureHandlers or addRenderHandlers runs, which calls plugin code.
  bool collecting() const { return collections != 0; }
  // For an owner that lets go of it from one of its handlers or from a queryInterface: when this
  // thread's walk or collection returns, the observer deletes itself, then the plugins' container.
  void deleteWhenIdle(std::unique_ptr<ZorvRTCAvPluginContainer> plugins);

 private:
  template <typename Handler, typename Deliver>
  void walkHandlers(const char* path, const std::vector<Handler*>& list, Deliver deliver);
  // Writes the record of the handler at number (from 1) on path that threw the exception in flight.
  static void handlerThrew(const char* path, unsigned number);
  void deleteIfIdle();
  class Collection;

  std::vector<IZorvRTCCaptureFrameHandler*> captureHandlers;  // changed only while capture is disabled
  std::vector<IZorvRTCRenderFrameHandler*> renderHandlers;    // changed only while render is disabled
  // Host threads write the flags while engine threads read them. Stored with release and read with
  // acquire at a frame's entry: enabling publishes the list that the host collected while the path was
  // off. Every other read is relaxed: it only gates delivery within a frame that was admitted at entry,
  // or reports the flag as the result, and nothing is read on its strength.
  std::atomic<bool> m_EnableCapture{false};
  std::atomic<bool> m_EnableRender{false};
  // Plain: set by the thread whose handler let go of the owner, after which no other thread may walk.
  bool deletePending = false;
  // Plain, like the container's mark: the host makes one call at a time, so only its thread re-enters.
  unsigned collections = 0;
  std::unique_ptr<ZorvRTCAvPluginContainer> heldContainer;  // the owner's, deleted after the observer
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVRTCPLUGINVIDEOFRAMEOBSERVER_H
