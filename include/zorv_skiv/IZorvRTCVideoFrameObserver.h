/// \file
/// The observer through which the host's RTC engine hands every captured and rendered video frame to
/// the plugins. Implemented by the library; the manager registers it with the engine's frame source.
#ifndef ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H
#define ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H

namespace zorv {
namespace skiv {

/// The engine's view of the library: the engine calls it from the moment
/// IZorvRTCAvPluginManager::attachToEngine registers it until the host has the engine stop, which must
/// come before the manager's release. It takes no lock of its own and allocates nothing per frame
/// beyond its two log records; each record holds the process-wide log lock across one write.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCVideoFrameObserver {
 public:
  /// 1: the manager destroys the observer; the engine must stop calling it before then.
  virtual ~IZorvRTCVideoFrameObserver() {}
  /// 2: engine threads, any number at once. Hands frame to every capture handler while capture is
  /// enabled. Returns the capture flag as read at the end of the call.
  /// Called by the engine while the manager is live; frame is passed on unchanged, in list order. A
  /// disabled path still answers, with false. Never throws what a handler throws: it logs it with the
  /// handler's position and goes on with the next. While it walks, plugin code on its thread cannot
  /// release the manager, clear the plugins, collect handlers or enable a path (each is refused with a
  /// record), and a manager deleted from here keeps this observer and the plugins until the walk ends.
  virtual bool onCaptureVideoFrame(void* frame) = 0;
  /// 3: engine threads, any number at once. Hands both values to every render handler while render is
  /// enabled. Returns the render flag as read at the end of the call.
  /// Called by the engine while the manager is live; the flag is read again before each handler.
  /// Handlers that throw or call back are handled as in onCaptureVideoFrame.
  virtual bool onRenderVideoFrame(void* first, void* second) = 0;
  ///@{
  /// 4 and 5: queries of the engine's; an observer that does not override them answers true.
  /// Called by the engine on its threads while the manager is live; the library's observer writes
  /// "Enter >>>>" and returns true.
  virtual bool queryFlagA() { return true; }
  virtual bool queryFlagB() { return true; }
  ///@}
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H
