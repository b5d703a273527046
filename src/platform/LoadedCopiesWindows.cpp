// Other copies of the library in this process, as the module list of the process holds them.
#include <windows.h>

#include <psapi.h>

#include <cstddef>

#include "ZorvSkivExports.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace platform {
namespace {

// True when module exports all four names itself: a module that imports them exports none.
bool isCopy(HMODULE module) {
  for (const char* name : kExports) {
    if (GetProcAddress(module, name) == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(own), &self)) {
    return;
  }
  HMODULE modules[1024];
  DWORD needed = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
    return;
  }
  const std::size_t count = needed / sizeof(HMODULE) < 1024 ? needed / sizeof(HMODULE) : 1024;
  for (std::size_t i = 0; i < count; ++i) {
    if (modules[i] == self) {
      continue;
    }
    // A reference of its own, so that a FreeLibrary on another thread cannot unmap it meanwhile.
    HMODULE held = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(modules[i]),
                            &held)) {
      continue;
    }
    wchar_t wide[4096] = {};
    const DWORD length = held == modules[i] && isCopy(held) ? GetModuleFileNameW(held, wide, 4095) : 0;
    if (length > 0) {
      char path[4 * 4096] = {};
      if (WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), path, sizeof path - 1, nullptr,
                              nullptr) > 0) {
        found(path, context);
      }
    }
    FreeLibrary(held);
  }
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
