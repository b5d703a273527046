// Other copies of the library in this process, as the dynamic loader lists the loaded objects.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstring>

#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace platform {
namespace {

// The loaded objects' names, gathered first: the loader is asked about each one only after it has
// finished listing them.
constexpr std::size_t kMostObjects = 1024;
struct LoadedObjects {
  const char* names[kMostObjects];
  std::size_t count = 0;
};

int gather(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  LoadedObjects& objects = *static_cast<LoadedObjects*>(data);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' && objects.count < kMostObjects) {
    objects.names[objects.count++] = info->dlpi_name;  // the main program and the vDSO have no name
  }
  return 0;
}

}  // namespace

void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept {
  Dl_info self{};
  if (dladdr(own, &self) == 0) {
    return;
  }
  LoadedObjects objects;
  dl_iterate_phdr(gather, &objects);
  const void* reported[kMostObjects];
  std::size_t reportedCount = 0;
  for (std::size_t i = 0; i < objects.count; ++i) {
    void* const handle = dlopen(objects.names[i], RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
      continue;
    }
    // A module bound to a copy finds that copy's PluginLog through its dependencies: the object that
    // defines the symbol is the copy, whichever object led to it.
    Dl_info definer{};
    void* const symbol = dlsym(handle, "PluginLog");
    const bool named = symbol != nullptr && dladdr(symbol, &definer) != 0 && definer.dli_fbase != nullptr;
    if (named && definer.dli_fbase != self.dli_fbase) {
      bool seen = false;
      for (std::size_t j = 0; j < reportedCount && !seen; ++j) {
        seen = reported[j] == definer.dli_fbase;
      }
      if (!seen) {
        reported[reportedCount++] = definer.dli_fbase;
        found(definer.dli_fname != nullptr ? definer.dli_fname : objects.names[i], context);
      }
    }
    dlclose(handle);
  }
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
