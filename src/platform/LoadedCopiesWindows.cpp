// Other copies of the library in this process, as the module list of the process holds them.
#include <windows.h>

#include <psapi.h>

#include <cstddef>

#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace platform {

void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(own), &self)) {
    return;
  }
  HMODULE modules[1024];
  DWORD needed = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
    return;
  }
  const std::size_t count = needed / sizeof(HMODULE) < 1024 ? needed / sizeof(HMODULE) : 1024;
  for (std::size_t i = 0; i < count; ++i) {
    // Only a module that exports PluginLog itself: a module that imports it has no such export.
    if (modules[i] == self || GetProcAddress(modules[i], "PluginLog") == nullptr) {
      continue;
    }
    char path[MAX_PATH + 1] = {};
    if (GetModuleFileNameA(modules[i], path, MAX_PATH) == 0) {
      continue;
    }
    found(path, context);
  }
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
