/// \file
/// The convention of a plugin module: a shared object (a DLL on Windows) that holds one plugin and
/// exports one C function, getZorvRtcPluginModule, which declares the plugin's name and its factory.
/// The library never loads modules: a host loads one, calls the function, and registers the factory
/// under the declared name with IZorvRTCAvPluginManager::addPlugin. zorv-skiv-inspect checks a module
/// the same way.
///
/// A host keeps the module loaded until the process ends: the declared name, the factory and every
/// plugin's code live in it, and the library holds the name and the plugins until release.
#ifndef ZORV_SKIV_ZORVRTCPLUGINMODULE_H
#define ZORV_SKIV_ZORVRTCPLUGINMODULE_H

#include <stdint.h>

#include "zorv_skiv/IZorvRTCAvPlugin.h"

/// Exports getZorvRtcPluginModule from the module, also when the module hides its other names:
/// dllexport on Windows, default visibility with GCC and Clang.
#if defined(_WIN32)
#define ZORV_SKIV_PLUGIN_MODULE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define ZORV_SKIV_PLUGIN_MODULE_API __attribute__((visibility("default")))
#else
#define ZORV_SKIV_PLUGIN_MODULE_API
#endif

namespace zorv {
namespace skiv {

/// The version of this convention. A module declares the version it was built with; a host refuses a
/// module that declares another.
const uint32_t kPluginModuleVersion = 1u;

/// The exported name of the module's function, for dlsym or GetProcAddress.
const char kPluginModuleEntryName[] = "getZorvRtcPluginModule";

/// What a plugin module declares. The module keeps it in static storage, unchanged while it is loaded.
struct ZorvRTCPluginModule {
  uint32_t version;       ///< kPluginModuleVersion of the header the module was built with
  const char* name;       ///< the name to register the plugin under: NUL-terminated, not empty
  PluginFactory factory;  ///< makes the plugin; not null
};

/// The type of getZorvRtcPluginModule, as a host reads it from the loaded module.
typedef const ZorvRTCPluginModule* (*PluginModuleEntry)();

}  // namespace skiv
}  // namespace zorv

/// The one function a plugin module exports; the plugin author defines it, for example
/// \code
/// extern "C" ZORV_SKIV_PLUGIN_MODULE_API const zorv::skiv::ZorvRTCPluginModule* getZorvRtcPluginModule() {
///   static const zorv::skiv::ZorvRTCPluginModule module = {zorv::skiv::kPluginModuleVersion, "my plugin",
///                                                          &makeMyPlugin};
///   return &module;
/// }
/// \endcode
/// Called by a host on its own thread after loading the module and before it registers the plugin, at
/// any time and as often as it likes. Returns the module's declaration, never null, the same every time.
/// Must not throw.
extern "C" ZORV_SKIV_PLUGIN_MODULE_API const zorv::skiv::ZorvRTCPluginModule* getZorvRtcPluginModule();

#endif  // ZORV_SKIV_ZORVRTCPLUGINMODULE_H
