// Loads plugin modules for the hosts and tools: a shared object that exports getZorvRtcPluginModule,
// checked down to a usable name and factory, with one line naming the file and the reason otherwise.
#ifndef ZORV_SKIV_TOOLS_PLUGIN_MODULE_LOADER_H
#define ZORV_SKIV_TOOLS_PLUGIN_MODULE_LOADER_H

#include <string>

#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {

// A module that loaded and declared a plugin. It stays loaded until the process ends, so name and
// factory stay valid for as long as the library may hold them.
struct LoadedPluginModule {
  std::string path;  // as the caller gave it
  const char* name = nullptr;
  PluginFactory factory = nullptr;
};

// Loads the module at path and reads its declaration. False when the file is missing or no file, is
// not a shared object, cannot be loaded, exports no getZorvRtcPluginModule, or declares nothing
// usable; error is then "<path>: <reason>". Calls nothing of the module but that function.
bool loadPluginModule(const std::string& path, LoadedPluginModule& module, std::string& error);

// The message for a module whose factory made no plugin.
std::string factoryMadeNoPlugin(const LoadedPluginModule& module);

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_PLUGIN_MODULE_LOADER_H
