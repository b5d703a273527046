#include "PluginModuleLoader.h"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <typeinfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "zorv_skiv/ZorvRTCPluginModule.h"

namespace zorv {
namespace skiv {
namespace {

namespace fs = std::filesystem;

// The first bytes of every loadable object of this platform.
#if defined(_WIN32)
const char kObjectMagic[] = "MZ";
#else
const char kObjectMagic[] =
    "\x7f"
    "ELF";
#endif

bool startsWithObjectMagic(const fs::path& path) {
  char head[sizeof kObjectMagic - 1] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head, kObjectMagic, sizeof head) == 0;
}

// The fix for a library that the loader did not find, or empty when the error is another one.
std::string missingLibraryFix(const std::string& loadError) {
  const std::size_t end = loadError.find(": cannot open shared object file");
  if (end == std::string::npos) {
    return {};
  }
  const std::size_t start = loadError.rfind(": ", end == 0 ? 0 : end - 1);
  const std::string library = loadError.substr(start == std::string::npos ? 0 : start + 2,
                                               end - (start == std::string::npos ? 0 : start + 2));
  return "; " + library + " is not found: give its folder in LD_LIBRARY_PATH, or build the module with a " +
         "runtime path to it (CMake's INSTALL_RPATH)";
}

// Loads the object for good and returns its entry, or null with reason set.
PluginModuleEntry openEntry(const fs::path& path, std::string& reason) {
  const SharedObjectSymbol entry = findSymbolForGood(path, kPluginModuleEntryName);
  if (!entry.loadError.empty()) {
    reason = "cannot be loaded: " + entry.loadError + missingLibraryFix(entry.loadError);
  } else if (entry.address == nullptr) {
    reason = std::string("exports no ") + kPluginModuleEntryName;
  }
  return reinterpret_cast<PluginModuleEntry>(entry.address);
}

// Why the declaration cannot be used, or empty when it can.
std::string declarationFault(const ZorvRTCPluginModule* declared) {
  if (declared == nullptr) {
    return std::string(kPluginModuleEntryName) + " returned null";
  }
  if (declared->version != kPluginModuleVersion) {
    return "declares module version " + std::to_string(declared->version) + ", not " +
           std::to_string(kPluginModuleVersion);
  }
  if (declared->name == nullptr || declared->name[0] == '\0') {
    return "declares no plugin name";
  }
  if (declared->factory == nullptr) {
    return "declares no factory";
  }
  return {};
}

// One frame path: its identifier, how messages name it, and the cast that fixes a wrong answer.
struct FramePath {
  uint32_t identifier;
  const char* label;
  const char* handlerType;
  HandlerAnswer HandlerCheck::*answer;
};
const FramePath kFramePaths[] = {
    {kCaptureFrameHandlerId, "capture", "IZorvRTCCaptureFrameHandler", &HandlerCheck::capture},
    {kRenderFrameHandlerId, "render", "IZorvRTCRenderFrameHandler", &HandlerCheck::render},
};

}  // namespace

SharedObjectSymbol findSymbolForGood(const fs::path& path, const char* name) {
  SharedObjectSymbol symbol;
  // Never closed: the library keeps a module's name and plugins, and a host its manager, until the end.
#if defined(_WIN32)
  // An absolute path has the object's own folder searched first for the DLLs it needs.
  HMODULE handle =
      LoadLibraryExW(path.c_str(), nullptr, path.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (handle == nullptr) {
    symbol.loadError = path.u8string() + ": error " + std::to_string(GetLastError());
    return symbol;
  }
  symbol.address = reinterpret_cast<void*>(GetProcAddress(handle, name));
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    symbol.loadError = text != nullptr ? text : path.string() + ": unknown error";
    return symbol;
  }
  symbol.address = dlsym(handle, name);
#endif
  return symbol;
}

namespace {

// The demangled name of a type.
std::string typeName(const std::type_info& type) {
#if defined(__GLIBCXX__)
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (readable != nullptr) {
    std::string name = readable;
    std::free(readable);
    return name;
  }
#endif
  return type.name();
}

}  // namespace

std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    return typeName(typeid(error)) + ": " + error.what();
  } catch (...) {
    if (!std::current_exception()) {
      throw;  // no C++ exception: the thread's end (glibc's forced unwind), which must not be stopped
    }
#if defined(__GLIBCXX__)
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      return "an exception of type " + typeName(*type);
    }
#endif
    return "an exception that is not a std::exception";
  }
}

namespace {

thread_local FactoryWatch* tFactoryWatch = nullptr;

}  // namespace

FactoryWatch::FactoryWatch(PluginFactory watched) : factory(watched), outer(tFactoryWatch) {
  tFactoryWatch = this;
}

FactoryWatch::~FactoryWatch() {
  tFactoryWatch = outer;
}

PluginFactory FactoryWatch::standIn() const {
  return factory == nullptr ? nullptr : &FactoryWatch::callWatched;
}

IZorvRTCAvPlugin* FactoryWatch::callWatched() {
  FactoryWatch* const watch = tFactoryWatch;
  try {
    return watch->factory();
  } catch (...) {
    // A forced unwind (the thread's end) is no C++ exception: it goes on untouched, like the rest.
    if (std::current_exception()) {
      watch->thrownText = describeCurrentException();
    }
    throw;
  }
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

bool loadPluginModule(const std::string& path, LoadedPluginModule& module, std::string& error) {
  std::string reason;
  std::error_code status;
  // Absolute, so that dlopen and LoadLibrary take the file given and never search their paths.
  const fs::path file = fs::absolute(fs::u8path(path), status);
  const fs::file_status type = fs::status(file, status);
  if (!fs::exists(type)) {
    reason = "no such file";
  } else if (!fs::is_regular_file(type)) {
    reason = "not a file";
  } else if (!startsWithObjectMagic(file)) {
    reason = "not a shared object";
  } else if (const PluginModuleEntry entry = openEntry(file, reason)) {
    const ZorvRTCPluginModule* declared = nullptr;
    bool threw = false;
    try {
      declared = entry();
    } catch (...) {  // it must not throw; one that does is named like any other fault, not let end us
      threw = true;
    }
    reason = threw ? std::string(kPluginModuleEntryName) + " threw" : declarationFault(declared);
    if (reason.empty()) {
      module.path = path;
      module.name = declared->name;
      module.factory = declared->factory;
      return true;
    }
  }
  error = path + ": " + reason;
  return false;
}

std::string factoryMadeNoPlugin(const LoadedPluginModule& module) {
  return module.path + ": the factory of '" + module.name + "' returned no plugin";
}

HandlerCheck checkHandlers(const LoadedPluginModule& module, IZorvRTCAvPlugin& plugin) {
  HandlerCheck check;
  const void* const self = &plugin;
  const void* captureHandler = nullptr;
  for (const FramePath& path : kFramePaths) {
    const void* handler = plugin.queryInterface(path.identifier);
    if (handler == nullptr) {
      continue;  // no handler for this path
    }
    const char* fault = nullptr;
    if (handler == self) {
      fault = "the plugin's own pointer";
    } else if (handler == captureHandler) {
      fault = "the capture handler's pointer";
    }
    if (path.identifier == kCaptureFrameHandlerId) {
      captureHandler = handler;
    }
    check.*path.answer = fault == nullptr ? HandlerAnswer::kHandler : HandlerAnswer::kWrong;
    if (fault != nullptr) {
      check.faults.push_back(module.path + ": queryInterface answers for the " + path.label +
                             " handler with " + fault + "; return static_cast<" + path.handlerType +
                             "*>(this)");
    }
  }
  return check;
}

}  // namespace skiv
}  // namespace zorv
