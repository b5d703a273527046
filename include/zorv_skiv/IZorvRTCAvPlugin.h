/// \file
/// The contract that a host's audio/video plugins fulfil. Plugin authors implement these interfaces;
/// the library creates plugins through their factories, asks them for frame handlers and calls those.
#ifndef ZORV_SKIV_IZORVRTCAVPLUGIN_H
#define ZORV_SKIV_IZORVRTCAVPLUGIN_H

#include <stdint.h>

namespace zorv {
namespace skiv {

/// Identifier that IZorvRTCAvPlugin::queryInterface answers with an IZorvRTCCaptureFrameHandler.
const uint32_t kCaptureFrameHandlerId = 0xF5AF0001u;

/// Receives every captured video frame while the capture path is enabled.
/// Implemented by a plugin, usually as a second base class of the plugin object, and handed to the
/// library by IZorvRTCAvPlugin::queryInterface.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCCaptureFrameHandler {
 public:
  virtual ~IZorvRTCCaptureFrameHandler() {}  ///< 1: never called by the library
  /// 2: called by the library's observer for every captured frame while capture is enabled, on an
  /// engine thread, possibly on several at once, under no lock of the library's. frame is the engine's
  /// opaque value, passed unchanged (the sample hosts pass a ZorvRTCVideoFrame). While it runs, the
  /// engine's frame and every later handler wait for it. Returns nothing.
  /// Should not throw: an exception is caught, logged with the handler's position (and what() for a
  /// std::exception), and the frame goes on to the next handler. From this thread, the manager's
  /// release, setCapturePlugins, setRenderPlugins and enable...(true), and the container's
  /// clearPlugins, are refused with a record; enable...(false) works, and deleting the manager takes
  /// effect for its observer and plugins once the frame has reached every handler.
  virtual void onCaptureFrame(void* frame) = 0;
};

/// Identifier that IZorvRTCAvPlugin::queryInterface answers with an IZorvRTCRenderFrameHandler.
const uint32_t kRenderFrameHandlerId = 0xF5AF0002u;

/// Receives every rendered video frame while the render path is enabled.
/// Implemented by a plugin, usually as a base class of the plugin object, and handed to the library by
/// IZorvRTCAvPlugin::queryInterface.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCRenderFrameHandler {
 public:
  virtual ~IZorvRTCRenderFrameHandler() {}  ///< 1: never called by the library
  /// 2: called by the library's observer for every rendered frame while render is enabled, on an
  /// engine thread, possibly on several at once, under no lock of the library's. first and second are
  /// the engine's two opaque values, passed unchanged and in this order (the sample hosts pass a
  /// ZorvRTCVideoFrame and an int64_t render time). Returns nothing.
  /// Throwing and calling back into the library are handled as for onCaptureFrame; enableRender(false)
  /// from here also skips the render handlers after this one.
  virtual void onRenderFrame(void* first, void* second) = 0;
};

/// One plugin object, implemented by a plugin author and made by its PluginFactory. The library owns
/// it from its factory's return until IZorvRTCAvPluginContainer::clearPlugins or the manager's
/// release deletes it; the host may use it while it is registered but never deletes it.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCAvPlugin {
 public:
  /// 1: the library deletes the plugin through it, on the host's thread, inside clearPlugins, release
  /// or the manager's destructor. The plugin's handlers go with it.
  virtual ~IZorvRTCAvPlugin() {}

  ///@{
  /// 2 to 5: placeholders that keep queryInterface at its position. The library never calls them.
  virtual void placeholderOperation2() {}
  virtual void placeholderOperation3() {}
  virtual void placeholderOperation4() {}
  virtual void placeholderOperation5() {}
  ///@}

  /// 6: called by the library on the host's thread, inside setCapturePlugins or setRenderPlugins,
  /// while the plugin is registered. Returns the sub-interface named by identifier
  /// (kCaptureFrameHandlerId or kRenderFrameHandlerId) as a pointer to that interface type, that is
  /// `static_cast<IZorvRTCCaptureFrameHandler*>(this)`, or null when the plugin has none. The library
  /// uses the pointer directly as that interface: returning the plugin's own `this` compiles, and then
  /// delivers nothing. The handler must live as long as the plugin.
  virtual void* queryInterface(uint32_t identifier) = 0;
};

/// Makes a new plugin object, or returns null when it makes none. Called by the library once per
/// registration, inside IZorvRTCAvPluginManager::addPlugin, on the host's thread, and never for a
/// name that is registered already. Must not throw anything but std::bad_alloc: anything else is
/// logged and the plugin is not registered.
typedef IZorvRTCAvPlugin* (*PluginFactory)();

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCAVPLUGIN_H
