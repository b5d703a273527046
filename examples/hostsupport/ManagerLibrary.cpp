#include "ManagerLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zorv::skiv::examples {

CreateManager loadManagerFactory(const std::string& path, std::string& error) {
  constexpr const char* kFactory = "createZorvRtcAvPluginManager";
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  void* factory = reinterpret_cast<void*>(GetProcAddress(module, kFactory));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = std::string("cannot load ") + dlerror();
    return nullptr;
  }
  void* factory = dlsym(module, kFactory);
#endif
  if (factory == nullptr) {
    error = path + " has no " + kFactory + "; is it the plugin manager library?";
    return nullptr;
  }
  return reinterpret_cast<CreateManager>(factory);
}

}  // namespace zorv::skiv::examples
