// Stand-ins for the library's manager factory and log opener, exported from the tool itself so that a
// module's calls bind to them and not to the library: the module's dynamic references find the tool's
// own exports first. The manager and its container do nothing; each call that a handler may not make,
// by the library's table of what a handler may call, is recorded in the child's report, and --check
// names it. No record reaches the user's log: the log is
// never opened, so the library drops every record the plugin writes.
#include "ChildProcess.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

// Records call when a handler may not make it, by the library's own table: --check names it.
int32_t note(HandlerCall call) {
  if (!handlerMayCall(call)) {
    noteManagerCall(call);
  }
  return 0;
}

class StandInContainer final : public IZorvRTCAvPluginContainer {
 public:
  ~StandInContainer() override { note(HandlerCall::kContainerDeletion); }
  void clearPlugins() override { note(HandlerCall::kClearPlugins); }
  int32_t getPluginCount() override { return note(HandlerCall::kGetPluginCount); }
  IZorvRTCAvPlugin* getPlugin(int32_t) override {
    note(HandlerCall::kGetPlugin);
    return nullptr;
  }
};

class StandInManager final : public IZorvRTCAvPluginManager {
 public:
  ~StandInManager() override { note(HandlerCall::kManagerDeletion); }
  void release() override { note(HandlerCall::kRelease); }
  int32_t enableCapture(bool enable) override { return note(enableCaptureCall(enable)); }
  int32_t enableRender(bool enable) override { return note(enableRenderCall(enable)); }
  int32_t attachToEngine(IZorvRTCEngine*) override { return note(HandlerCall::kAttachToEngine); }
  int32_t addPlugin(const char*, PluginFactory) override { return note(HandlerCall::kAddPlugin); }
  IZorvRTCAvPluginContainer* getPluginContainer() override {
    note(HandlerCall::kGetPluginContainer);
    return &container;
  }
  int32_t setCapturePlugins(IZorvRTCAvPlugin* const*, int32_t) override {
    return note(HandlerCall::kSetCapturePlugins);
  }
  int32_t setRenderPlugins(IZorvRTCAvPlugin* const*, int32_t) override {
    return note(HandlerCall::kSetRenderPlugins);
  }
  int32_t reservedOperation(intptr_t) override { return note(HandlerCall::kReservedOperation); }
  int32_t setHostValue(int32_t) override { return note(HandlerCall::kSetHostValue); }

 private:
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
