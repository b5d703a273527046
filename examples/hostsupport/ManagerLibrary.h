// Loads the plugin manager library at run time, as a real host does, and finds its factory.
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_MANAGERLIBRARY_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_MANAGERLIBRARY_H

#include <filesystem>
#include <string>

#include "PluginModuleLoader.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv::skiv::examples {

using CreateManager = IZorvRTCAvPluginManager* (*)();

// The library's createZorvRtcAvPluginManager, or null with a one-line reason in error. The library
// stays loaded until the process ends: the manager lives inside it.
CreateManager loadManagerFactory(const std::string& path, std::string& error);

// Which copy of the library a module binds: pluginLogOf and loadedObjectFile, of the module loader.
using ::zorv::skiv::loadedObjectFile;
using ::zorv::skiv::pluginLogOf;

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_MANAGERLIBRARY_H
