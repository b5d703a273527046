// The registry of the host's plugins, which the manager owns.
#ifndef ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINCONTAINER_H
#define ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINCONTAINER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"

namespace zorv {
namespace skiv {

// One registered plugin.
struct PluginInfo {
  const char* name;                          // the caller's pointer; the text is not copied
  std::unique_ptr<IZorvRTCAvPlugin> plugin;  // the factory's object, owned
};

// Keeps the host's plugins in registration order under unique names. Host threads, one call at a time.
// Plugin code that calls back while a factory, a plugin destructor or the owner's collection of handlers
// runs may look plugins up, but its addPlugin and clearPlugins are refused, and clearPlugins shows it an
// empty registry. A frame handler's clearPlugins on its frame's thread is refused too. The destructor
// deletes the plugins whatever runs.
class ZorvRTCAvPluginContainer final : public IZorvRTCAvPluginContainer {
 public:
  ZorvRTCAvPluginContainer();
  ~ZorvRTCAvPluginContainer() override;
  void clearPlugins() override;
  std::int32_t getPluginCount() override;
  IZorvRTCAvPlugin* getPlugin(std::int32_t index) override;

  // Calls factory once and keeps its object under name, unless the container is busy, the name is
  // registered already, the factory makes nothing or throws, or either argument is null. 0 when
  // registered, -1 otherwise; only a std::bad_alloc leaves. name must stay alive and unchanged until
  // clearPlugins or the container's destruction.
  std::int32_t addPlugin(const char* name, PluginFactory factory);

  // Marks the container busy while it, or its owner, runs plugin code that may call back, and deletes
  // it at the end if its owner let go of it meanwhile; within another mark of the same container, it
  // leaves both to that one. Declare it before the call's other locals, so that nothing touches the
  // container after it. A null container is not marked.
  class Busy {
   public:
    explicit Busy(ZorvRTCAvPluginContainer* busyContainer);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    ZorvRTCAvPluginContainer* const container;
    const bool outer;  // marked already by a call of this thread's that is still running
  };

  // True while addPlugin, clearPlugins or the owner runs plugin code, which may call back.
  bool busy() const { return runningPluginCode; }
  // For an owner that lets go of a busy container: it deletes itself when the call under way returns.
  void deleteWhenIdle() { deletePending = true; }

 private:
  std::int32_t count = 0;               // pluginInfos.size(), except 0 while clearPlugins deletes
  std::vector<PluginInfo> pluginInfos;  // index = position of registration
  // A plain flag: the host makes one call at a time, so only the calling thread re-enters.
  bool runningPluginCode = false;
  bool deletePending = false;
  bool destroying = false;  // set by the destructor, whose clearPlugins is not refused
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINCONTAINER_H
