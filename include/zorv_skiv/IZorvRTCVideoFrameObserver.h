// The observer through which the host's RTC engine hands every captured and rendered video frame to
// the plugins. Implemented by the library; the manager registers it with the engine's frame source.
#ifndef ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H
#define ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H

namespace zorv {
namespace skiv {

// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCVideoFrameObserver {
 public:
  // 1: the manager destroys the observer; the engine must stop calling it before then.
  virtual ~IZorvRTCVideoFrameObserver() {}
  // 2: engine threads, any number at once. Hands frame to every capture handler while capture is
  // enabled. Returns the capture flag as read at the end of the call.
  virtual bool onCaptureVideoFrame(void* frame) = 0;
  // 3: engine threads, any number at once. Hands both values to every render handler while render is
  // enabled. Returns the render flag as read at the end of the call.
  virtual bool onRenderVideoFrame(void* first, void* second) = 0;
  // 4 and 5: queries of the engine's; an observer that does not override them answers true.
  virtual bool queryFlagA() { return true; }
  virtual bool queryFlagB() { return true; }
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCVIDEOFRAMEOBSERVER_H
