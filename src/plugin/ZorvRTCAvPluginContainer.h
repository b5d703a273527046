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
// Plugin code that calls back while a factory or a plugin destructor runs may look plugins up, but its
// addPlugin and clearPlugins are refused, and clearPlugins shows it an empty registry. A frame handler's
// clearPlugins on its frame's thread is refused too.
class ZorvRTCAvPluginContainer final : public IZorvRTCAvPluginContainer {
 public:
  ZorvRTCAvPluginContainer();
  ~ZorvRTCAvPluginContainer() override;
  void clearPlugins() override;
  std::int32_t getPluginCount() override;
  IZorvRTCAvPlugin* getPlugin(std::int32_t index) override;

  // Calls factory once and keeps its object under name, unless the container is busy, the name is
  // registered already, the factory makes nothing, or either argument is null. 0 when registered, -1
  // otherwise. name must stay alive and unchanged until clearPlugins or the container's destruction.
  std::int32_t addPlugin(const char* name, PluginFactory factory);

  // True while addPlugin or clearPlugins runs plugin code, which may call back.
  bool busy() const { return runningPluginCode; }
  // For an owner that lets go of a busy container: it deletes itself when the call under way returns.
  void deleteWhenIdle() { deletePending = true; }

 private:
  class Mutation;

  std::int32_t count = 0;               // pluginInfos.size(), except 0 while clearPlugins deletes
  std::vector<PluginInfo> pluginInfos;  // index = position of registration
  // A plain flag: the host makes one call at a time, so only the calling thread re-enters.
  bool runningPluginCode = false;
  bool deletePending = false;
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVRTCAVPLUGINCONTAINER_H
