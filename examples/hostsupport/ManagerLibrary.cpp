/*
 * Looks up the manager's factory by its exported name in the library at a given path, and words
 * the error differently for a failed load and for a missing symbol.
 */
#include "ManagerLibrary.h"

#include "PluginModuleLoader.h"

namespace zorv::skiv::examples {

CreateManager loadManagerFactory(const std::string& path, std::string& error) {
  constexpr const char* kFactory = "createZorvRtcAvPluginManager";
  const SharedObjectSymbol factory = findSymbolForGood(path, kFactory);
  if (!factory.loadError.empty()) {
    error = "cannot load " + factory.loadError;
  } else if (factory.address == nullptr) {
    error = path + " has no " + kFactory + "; is it the plugin manager library?";
  }
  return reinterpret_cast<CreateManager>(factory.address);
}

}  // namespace zorv::skiv::examples
