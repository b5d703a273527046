// The process-wide manager that createZorvRtcAvPluginManager hands out.
#ifndef ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINMANAGERIMP_H
#define ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINMANAGERIMP_H

#include <cstdint>
#include <memory>

#include "log/CallSiteEntry.h"
#include "plugin/ZorvRTCAvPluginContainer.h"
#include "plugin/ZorvRTCPluginVideoFrameObserver.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"

namespace zorv {
namespace skiv {

// The process-wide manager: owns the registry and the observer, and passes the host's calls on.
class ZorvRTCAvPluginManagerImp final : public IZorvRTCAvPluginManager {
 public:
  ZorvRTCAvPluginManagerImp();
  ~ZorvRTCAvPluginManagerImp() override;
  void release() override;
  std::int32_t enableCapture(bool enable) override;
  std::int32_t enableRender(bool enable) override;
  std::int32_t attachToEngine(IZorvRTCEngine* engine) override;
  std::int32_t addPlugin(const char* name, PluginFactory factory) override;
  IZorvRTCAvPluginContainer* getPluginContainer() override;
  std::int32_t setCapturePlugins(IZorvRTCAvPlugin* const* plugins, std::int32_t count) override;
  std::int32_t setRenderPlugins(IZorvRTCAvPlugin* const* plugins, std::int32_t count) override;
  std::int32_t reservedOperation(std::intptr_t value) override;
  std::int32_t setHostValue(std::int32_t value) override;

 private:
  // The call sites of a host operation's start, made by each operation, so that their records name it:
  // its refusal once the manager is released, and its Enter record.
  struct OperationStart {
    CallSiteEntry released;  // "manager has been released"
    CallSiteEntry enter;     // "Enter >>>>"
  };
  // The start of an operation that would change what a frame walk reads: also its refusal from a
  // handler on the frame thread, "%s handler #%u called <operation> on the frame thread: refused".
  struct WalkChangingStart {
    OperationStart start;
    CallSiteEntry refusedOnFrameThread;
  };
  // Starts the host operation name: false, with its record, when released (the part that it works on is
  // gone); else writes its Enter record.
  static bool started(const OperationStart& sites, const char* name, bool released);
  // The same for an operation on the observer; with changesWalk, also false, with its record, when a
  // frame handler makes the call.
  bool started(const WalkChangingStart& sites, const char* name, bool changesWalk) const;

  // The container, or null when the host has deleted it itself (which only the checked library tells),
  // after which the manager forgets it.
  ZorvRTCAvPluginContainer* liveContainer();
  void destroyParts();  // the observer first: its lists point into the container's plugins

  std::unique_ptr<ZorvRTCPluginVideoFrameObserver> observer;  // null after release
  std::unique_ptr<ZorvRTCAvPluginContainer> container;        // null after release
  std::int32_t hostValue = 0;                                 // read by nothing
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINMANAGERIMP_H
