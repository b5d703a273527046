// Loads the plugin manager library at run time, as a real host does, and finds its factory.
#ifndef ZORV_SKIV_EXAMPLES_MANAGERLIBRARY_H
#define ZORV_SKIV_EXAMPLES_MANAGERLIBRARY_H

#include <filesystem>
#include <string>

#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv::skiv::examples {

using CreateManager = IZorvRTCAvPluginManager* (*)();

// The library's createZorvRtcAvPluginManager, or null with a one-line reason in error. The library
// stays loaded until the process ends: the manager lives inside it.
CreateManager loadManagerFactory(const std::string& path, std::string& error);

// PluginLog as the shared object at path resolves it: its own, or that of the first library it needs
// that defines one; null when none does. This tells which copy of the library a module writes its records
// through. Loads the object for good; one that is loaded already is not loaded again.
const void* pluginLogOf(const std::filesystem::path& path);

// The file of the loaded shared object that holds address, or empty when none does.
std::string loadedObjectFile(const void* address);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_MANAGERLIBRARY_H
