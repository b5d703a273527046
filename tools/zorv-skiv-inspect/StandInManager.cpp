// Stand-ins for the library's manager factory and log opener, exported from the tool itself so that a
// module's calls bind to them and not to the library: the module's dynamic references find the tool's
// own exports first. The manager and its container do nothing; each operation that a handler calls is
// recorded in the child's report, and --check names it. No record reaches the user's log: the log is
// never opened, so the library drops every record the plugin writes.
#include "ChildProcess.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

class StandInContainer final : public IZorvRTCAvPluginContainer {
 public:
  ~StandInContainer() override { noteManagerCall(kContainerDelete); }
  void clearPlugins() override { noteManagerCall(kContainerClearPlugins); }
  int32_t getPluginCount() override {
    noteManagerCall(kContainerGetPluginCount);
    return 0;
  }
  IZorvRTCAvPlugin* getPlugin(int32_t) override {
    noteManagerCall(kContainerGetPlugin);
    return nullptr;
  }
};

class StandInManager final : public IZorvRTCAvPluginManager {
 public:
  ~StandInManager() override { noteManagerCall(kManagerDelete); }
  void release() override { noteManagerCall(kManagerRelease); }
  int32_t enableCapture(bool) override { return note(kManagerEnableCapture); }
  int32_t enableRender(bool) override { return note(kManagerEnableRender); }
  int32_t attachToEngine(IZorvRTCEngine*) override { return note(kManagerAttachToEngine); }
  int32_t addPlugin(const char*, PluginFactory) override { return note(kManagerAddPlugin); }
  IZorvRTCAvPluginContainer* getPluginContainer() override {
    noteManagerCall(kManagerGetPluginContainer);
    return &container;
  }
  int32_t setCapturePlugins(IZorvRTCAvPlugin* const*, int32_t) override {
    return note(kManagerSetCapturePlugins);
  }
  int32_t setRenderPlugins(IZorvRTCAvPlugin* const*, int32_t) override {
    return note(kManagerSetRenderPlugins);
  }
  int32_t reservedOperation(intptr_t) override { return note(kManagerReservedOperation); }
  int32_t setHostValue(int32_t) override { return note(kManagerSetHostValue); }

 private:
  static int32_t note(ManagerCall call) {
    noteManagerCall(call);
    return 0;
  }
  StandInContainer container;
};

}  // namespace
}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

extern "C" ZORV_SKIV_API zorv::skiv::IZorvRTCAvPluginManager* createZorvRtcAvPluginManager() {
  // Never deleted: a plugin may hold it until the child ends.
  static auto* const manager = new zorv::skiv::inspect::StandInManager();
  return manager;
}

extern "C" ZORV_SKIV_API bool PluginOpenLog(void) {
  return false;
}
