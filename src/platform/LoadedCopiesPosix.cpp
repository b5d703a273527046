// Other copies of the library in this process, as the dynamic loader lists the loaded objects.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace platform {
namespace {

// The process that loaded the library. A forked child is another one: its loader may have been copied
// in the middle of a dlopen of another thread, so the child never asks it.
const pid_t gLoadedIn = ::getpid();

constexpr const char* kExports[] = {"createZorvRtcAvPluginManager", "PluginOpenLog", "PluginLog",
                                    "PluginCloseLog"};

// The loaded objects' names, copied while the loader lists them: an object that another thread
// unloads afterwards leaves its copy behind, not a dangling pointer.
int gather(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  std::vector<std::string>& names = *static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {  // the program and the vDSO have none
    names.emplace_back(info->dlpi_name);
  }
  return 0;
}

// The base of the object that defines all four exports as handle's lookup finds them, or null.
const void* copyBehind(void* handle) {
  const void* base = nullptr;
  for (const char* name : kExports) {
    Dl_info definer{};
    void* const symbol = dlsym(handle, name);
    if (symbol == nullptr || dladdr(symbol, &definer) == 0 || definer.dli_fbase == nullptr ||
        (base != nullptr && definer.dli_fbase != base)) {
      return nullptr;
    }
    base = definer.dli_fbase;
  }
  return base;
}

const void* baseOf(const void* address) {
  Dl_info found{};
  return dladdr(address, &found) != 0 ? found.dli_fbase : nullptr;
}

}  // namespace

void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept {
  if (::getpid() != gLoadedIn) {
    return;
  }
  try {
    const void* const self = baseOf(own);
    // The copy whose exports this library's own calls reach: another one only when it interposes
    // this one's exports, and then the records do reach one log.
    const void* const reached = baseOf(reinterpret_cast<const void*>(&PluginCloseLog));
    // Where this copy is in the global scope, every object's lookup finds it first: no module binds
    // another copy then, and nothing is lost.
    // The program's handle searches the global scope alone: the program, what it was started with, and
    // what was loaded with RTLD_GLOBAL.
    void* const program = dlopen(nullptr, RTLD_LAZY);
    const void* const global = program != nullptr ? dlsym(program, "PluginLog") : nullptr;
    if (program != nullptr) {
      dlclose(program);
    }
    if (global != nullptr && baseOf(global) == self) {
      dlerror();
      return;
    }
    std::vector<std::string> names;
    dl_iterate_phdr(gather, &names);
    std::vector<const void*> named;
    for (const std::string& name : names) {
      void* const handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      if (handle == nullptr) {
        continue;
      }
      // A module bound to a copy finds that copy's exports through its dependencies: the object that
      // defines them is the copy, whichever object led to it.
      const void* const base = copyBehind(handle);
      if (base != nullptr && base != self && base != reached &&
          std::find(named.begin(), named.end(), base) == named.end()) {
        named.push_back(base);
        Dl_info definer{};
        dladdr(dlsym(handle, "PluginLog"), &definer);
        found(definer.dli_fname != nullptr ? definer.dli_fname : name.c_str(), context);
      }
      dlclose(handle);
    }
    dlerror();                       // no failed lookup of ours stays pending for the host
  } catch (const std::bad_alloc&) {  // the log goes on without the check
  }
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
