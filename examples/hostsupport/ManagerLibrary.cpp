#include "ManagerLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

const void* pluginLogOf(const std::filesystem::path& path) {
  return findSymbolForGood(path, "PluginLog").address;
}

std::string loadedObjectFile(const void* address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH] = {};
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      GetModuleFileNameW(module, name, MAX_PATH) == 0) {
    return {};
  }
  return std::filesystem::path(name).u8string();
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
#endif
}

}  // namespace zorv::skiv::examples
