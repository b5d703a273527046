// The contract that a host's audio/video plugins fulfil. Plugin authors implement these interfaces;
// the library creates plugins through their factories, asks them for frame handlers and calls those.
#ifndef ZORV_SKIV_IZORVRTCAVPLUGIN_H
#define ZORV_SKIV_IZORVRTCAVPLUGIN_H

#include <stdint.h>

namespace zorv {
namespace skiv {

// Identifier that IZorvRTCAvPlugin::queryInterface answers with an IZorvRTCCaptureFrameHandler.
const uint32_t kCaptureFrameHandlerId = 0xF5AF0001u;

// Receives every captured video frame while the capture path is enabled.
// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCCaptureFrameHandler {
 public:
  virtual ~IZorvRTCCaptureFrameHandler() {}  // 1: never called by the library
  // 2: engine thread, possibly several at once. frame is the engine's opaque value, passed unchanged.
  virtual void onCaptureFrame(void* frame) = 0;
};

// Identifier that IZorvRTCAvPlugin::queryInterface answers with an IZorvRTCRenderFrameHandler.
const uint32_t kRenderFrameHandlerId = 0xF5AF0002u;

// Receives every rendered video frame while the render path is enabled.
// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCRenderFrameHandler {
 public:
  virtual ~IZorvRTCRenderFrameHandler() {}  // 1: never called by the library
  // 2: engine thread, possibly several at once. first and second are the engine's two opaque values,
  // passed unchanged and in this order.
  virtual void onRenderFrame(void* first, void* second) = 0;
};

// One plugin object. The library owns it from its factory's return until it deletes it.
// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCAvPlugin {
 public:
  // 1: the library deletes the plugin through it, on the host's thread.
  virtual ~IZorvRTCAvPlugin() {}

  // 2 to 5: placeholders that keep queryInterface at its position. The library never calls them.
  virtual void placeholderOperation2() {}
  virtual void placeholderOperation3() {}
  virtual void placeholderOperation4() {}
  virtual void placeholderOperation5() {}

  // 6: host's thread. Returns the sub-interface named by identifier (kCaptureFrameHandlerId or
  // kRenderFrameHandlerId), or null when the plugin has none. The handler must live as long as the plugin.
  virtual void* queryInterface(uint32_t identifier) = 0;
};

// Makes a new plugin object, or returns null when it makes none. Called once per registration.
typedef IZorvRTCAvPlugin* (*PluginFactory)();

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCAVPLUGIN_H
