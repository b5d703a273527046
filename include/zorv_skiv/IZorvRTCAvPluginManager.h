/// \file
/// The host's one entry point into the library: the process-wide plugin manager and its factory.
/// Implemented by the library.
#ifndef ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H
#define ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H

#include <stdint.h>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/ZorvSkivExport.h"

namespace zorv {
namespace skiv {

/// The host calls it from its own threads, one call at a time. Every status is 0; what went wrong below
/// the manager shows only in the log. After release the host calls only release, getPluginContainer,
/// reservedOperation, setHostValue and the factory; the other operations then do nothing.
///
/// The manager is live from the factory call that builds it until release, and released afterwards;
/// release is final. Each operation below writes its records to the log, "Enter >>>>" first.
/// A frame handler (IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler) that calls release,
/// setCapturePlugins, setRenderPlugins, or enableCapture or enableRender with true, on the thread that
/// runs it, is refused: the call writes a record naming the handler and does nothing else. Disabling
/// a path from a handler works; deleting the manager from one leaves the observer and the plugins in
/// place until that frame has reached every handler. As with release, no other engine thread may be
/// delivering frames then.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCAvPluginManager {
 public:
  /// 1: destroys the observer, then the container with every plugin. Leaves the log open; a later
  /// factory call builds a new manager.
  /// Called by the host instead of release, on its own thread, live or released, once no frame can
  /// reach the observer; the manager is gone afterwards.
  virtual ~IZorvRTCAvPluginManager() {}
  /// 2: destroys the observer, then the container with every plugin, then closes the log. The engine
  /// must have stopped calling the observer. May be called again; it then destroys nothing.
  /// Called by the host, on its own thread, live or released. Final: later factory calls return this
  /// same released manager, whose container is null; only deleting the manager lets the factory build
  /// a fresh one. Returns nothing.
  virtual void release() = 0;
  ///@{
  /// 3 and 4: switch the capture or render path. May be called while frames flow.
  /// Called by the host on its own thread while live. Disabling stops delivery to the handlers; it
  /// does not stop the engine calling the observer. Disabling capture lets a frame already handed out
  /// reach every capture handler; disabling render skips the render handlers it has not reached yet.
  /// Return 0.
  virtual int32_t enableCapture(bool enable) = 0;
  virtual int32_t enableRender(bool enable) = 0;
  ///@}
  /// 5: registers the manager's observer with engine's frame source, if it has one.
  /// Called by the host on its own thread while live, usually once. Nothing withdraws the observer
  /// again: the engine calls it until the host has the engine stop. Returns 0.
  virtual int32_t attachToEngine(IZorvRTCEngine* engine) = 0;
  /// 6: registers a plugin under name, calling factory once unless the name is taken. The name is kept
  /// as this very pointer: the string must stay alive and unchanged until clearPlugins or release.
  /// Called by the host on its own thread while live. Returns 0 also when the name was taken or the
  /// factory returned null or threw; getPluginCount tells whether the plugin was registered. What the
  /// factory throws is logged and stays inside, but for std::bad_alloc, which leaves.
  virtual int32_t addPlugin(const char* name, PluginFactory factory) = 0;
  /// 7: the registry of plugins, or null after release. The manager keeps owning it.
  /// Called by the host on its own thread, live or released; writes no record.
  virtual IZorvRTCAvPluginContainer* getPluginContainer() = 0;
  ///@{
  /// 8 and 9: append the capture or render handlers of the plugins in plugins[0..count) to the
  /// observer's list. Null entries are passed over. Call only while that path is disabled and no frame
  /// of it is in flight. The array is read during the call only.
  /// Called by the host on its own thread while live; each plugin's queryInterface runs inside the call.
  /// A plugin whose queryInterface throws is logged and passed over, but for std::bad_alloc, which
  /// leaves; one that calls release, clearPlugins or addPlugin is refused, and deleting the manager
  /// from it leaves the observer and the plugins in place until the call returns.
  /// Handlers are only ever appended: calling twice with the same plugin delivers each frame to it
  /// twice. Return 0.
  virtual int32_t setCapturePlugins(IZorvRTCAvPlugin* const* plugins, int32_t count) = 0;
  virtual int32_t setRenderPlugins(IZorvRTCAvPlugin* const* plugins, int32_t count) = 0;
  ///@}
  /// 10: does nothing. Called by the host on its own thread, live or released; returns 0, writes no
  /// record.
  virtual int32_t reservedOperation(intptr_t value) = 0;
  /// 11: stores a value of the host's; nothing reads it.
  /// Called by the host on its own thread, live or released; returns 0, writes no record.
  virtual int32_t setHostValue(int32_t value) = 0;
};

}  // namespace skiv
}  // namespace zorv

/// Opens the log and returns the process-wide manager, building it on the first call. Never null.
/// Called by the host before anything else. The host lets its first call complete before any other
/// thread calls the factory; after that, calls from any thread return the same manager, and a call
/// after release returns the same released manager and opens a new log file. A host that breaks the
/// rule still gets one manager from this build, which guards the first creation with a lock; the
/// checked library names each call that arrives before the first has completed. The first call waits
/// for no lock of the dynamic loader's that a module's constructor can be waiting behind, so the host
/// may hold its own locks around it while other threads load modules.
extern "C" ZORV_SKIV_API zorv::skiv::IZorvRTCAvPluginManager* createZorvRtcAvPluginManager();

#endif  // ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H
