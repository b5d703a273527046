// The host's one entry point into the library: the process-wide plugin manager and its factory.
// Implemented by the library.
#ifndef ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H
#define ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H

#include <stdint.h>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/ZorvSkivExport.h"

namespace zorv {
namespace skiv {

// The host calls it from its own threads, one call at a time. Every status is 0; what went wrong below
// the manager shows only in the log. After release the host calls only release, getPluginContainer,
// reservedOperation, setHostValue and the factory; the other operations then do nothing.
// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCAvPluginManager {
 public:
  // 1: destroys the observer, then the container with every plugin. Leaves the log open; a later
  // factory call builds a new manager.
  virtual ~IZorvRTCAvPluginManager() {}
  // 2: destroys the observer, then the container with every plugin, then closes the log. The engine
  // must have stopped calling the observer. May be called again; it then destroys nothing.
  virtual void release() = 0;
  // 3 and 4: switch the capture or render path. May be called while frames flow.
  virtual int32_t enableCapture(bool enable) = 0;
  virtual int32_t enableRender(bool enable) = 0;
  // 5: registers the manager's observer with engine's frame source, if it has one.
  virtual int32_t attachToEngine(IZorvRTCEngine* engine) = 0;
  // 6: registers a plugin under name, calling factory once unless the name is taken. The name is kept
  // as this very pointer: the string must stay alive and unchanged until clearPlugins or release.
  virtual int32_t addPlugin(const char* name, PluginFactory factory) = 0;
  // 7: the registry of plugins, or null after release. The manager keeps owning it.
  virtual IZorvRTCAvPluginContainer* getPluginContainer() = 0;
  // 8 and 9: append the capture or render handlers of the plugins in plugins[0..count) to the
  // observer's list. Null entries are passed over. Call only while that path is disabled and no frame
  // of it is in flight. The array is read during the call only.
  virtual int32_t setCapturePlugins(IZorvRTCAvPlugin* const* plugins, int32_t count) = 0;
  virtual int32_t setRenderPlugins(IZorvRTCAvPlugin* const* plugins, int32_t count) = 0;
  // 10: does nothing.
  virtual int32_t reservedOperation(intptr_t value) = 0;
  // 11: stores a value of the host's; nothing reads it.
  virtual int32_t setHostValue(int32_t value) = 0;
};

}  // namespace skiv
}  // namespace zorv

// Opens the log and returns the process-wide manager, building it on the first call. Never null.
// Any host thread: concurrent first calls build one manager, and later calls return the same one.
extern "C" ZORV_SKIV_API zorv::skiv::IZorvRTCAvPluginManager* createZorvRtcAvPluginManager();

#endif  // ZORV_SKIV_IZORVRTCAVPLUGINMANAGER_H
