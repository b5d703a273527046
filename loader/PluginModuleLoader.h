// Loads plugin modules for the hosts and tools: a shared object that exports getZorvRtcPluginModule,
// checked down to a usable name and factory, with one line naming the file and the reason otherwise.
#ifndef ZORV_SKIV_LOADER_PLUGINMODULELOADER_H
#define ZORV_SKIV_LOADER_PLUGINMODULELOADER_H

#include <filesystem>
#include <string>
#include <vector>

#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {

// A named symbol of a shared object that stays loaded until the process ends.
struct SharedObjectSymbol {
  void* address = nullptr;  // null when the object cannot be loaded or does not export the name
  std::string loadError;    // why the object cannot be loaded, in the system's words naming the file
};

// Loads the shared object at path for good (dlopen, or LoadLibrary on Windows) and finds name in it.
// Nothing of the object runs but its initialisers. The hosts load the manager library this way too.
SharedObjectSymbol findSymbolForGood(const std::filesystem::path& path, const char* name);

// PluginLog as the shared object at path resolves it: its own, or that of the first library it needs
// that defines one; null when none does. This tells which copy of the library a module writes its records
// through. Loads the object for good; one that is loaded already is not loaded again.
const void* pluginLogOf(const std::filesystem::path& path);

// The file of the loaded shared object that holds address, or empty when none does.
std::string loadedObjectFile(const void* address);

// What the exception being handled is, as the hosts and inspect name it: its type and, for a
// std::exception, its text. Call it only inside a catch. What is no C++ exception, a thread's forced
// unwind, is thrown on.
std::string describeCurrentException();

// Watches one factory call that the library makes inside addPlugin. The library keeps what a factory
// throws inside, but for a std::bad_alloc, and only logs it: a host registers standIn() in the factory's
// place, which calls the factory and notes what it throws before it goes on to the library. One watch
// at a time per thread; the stand-in calls the factory of this thread's watch.
class FactoryWatch {
 public:
  explicit FactoryWatch(PluginFactory watched);
  ~FactoryWatch();
  FactoryWatch(const FactoryWatch&) = delete;
  FactoryWatch& operator=(const FactoryWatch&) = delete;

  PluginFactory standIn() const;
  // What the factory threw, as describeCurrentException names it; empty when it threw nothing.
  const std::string& thrown() const { return thrownText; }

 private:
  static IZorvRTCAvPlugin* callWatched();

  PluginFactory factory;
  FactoryWatch* outer;
  std::string thrownText;
};

// A module that loaded and declared a plugin. It stays loaded until the process ends, so name and
// factory stay valid for as long as the library may hold them.
struct LoadedPluginModule {
  std::string path;  // as the caller gave it
  const char* name = nullptr;
  PluginFactory factory = nullptr;
};

// Loads the module at path and reads its declaration. False when the file is missing or no file, is
// not a shared object, cannot be loaded, exports no getZorvRtcPluginModule, declares nothing usable or
// throws; error is then "<path>: <reason>". Calls nothing of the module but that function.
bool loadPluginModule(const std::string& path, LoadedPluginModule& module, std::string& error);

// The message for a module whose factory made no plugin.
std::string factoryMadeNoPlugin(const LoadedPluginModule& module);

// What a plugin answers for one frame path.
enum class HandlerAnswer { kNone, kHandler, kWrong };

// A plugin's answers for the capture and the render path, and one message naming the module for each
// wrong answer.
struct HandlerCheck {
  HandlerAnswer capture = HandlerAnswer::kNone;
  HandlerAnswer render = HandlerAnswer::kNone;
  std::vector<std::string> faults;
};

// Asks plugin for both handlers, as the library will, and checks each answer without calling it: a
// handler can neither sit where the plugin itself sits nor answer for both interfaces, because two
// polymorphic subobjects of one object never share an address. Exceptions of queryInterface pass.
HandlerCheck checkHandlers(const LoadedPluginModule& module, IZorvRTCAvPlugin& plugin);

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_LOADER_PLUGINMODULELOADER_H
