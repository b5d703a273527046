// The plugins a host registers with the manager, and what became of each. Every host registers its
// plugins here and nowhere else.
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPLUGINS_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPLUGINS_H

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "PluginModuleLoader.h"
#include "SamplePlugins.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv::skiv::examples {

class HostPlugins {
 public:
  // Adds the sample plugins named in a comma-separated list of keys, in list order; "none" adds none.
  // False, with a one-line message in error, for an unknown key.
  bool addSamples(const std::string& keys, std::string& error);

  // Loads each plugin module in paths, in order, and adds its plugin under the name it declares. False,
  // with a one-line message naming the file in error, for a module that cannot be used or that declares
  // the name of a plugin added before.
  bool addModules(const std::vector<std::string>& paths, std::string& error);

  // Checks that each module added writes its records through the library that the host loaded, whose
  // PluginLog is at hostLog: a module that binds another copy of the library (or carries one) writes to
  // that copy's log, which is never opened, so everything it logs would be lost without a word. False,
  // with one line in error naming the module, both library files and the fix, for the first that does
  // not. A module that needs no library passes. Load the host's library before the modules, so that a
  // module that needs the library by its SONAME binds the host's copy.
  bool checkLibraryBinding(const void* hostLog, std::string& error) const;

  // Registers every plugin added, in order, then hands all that the library holds to both paths,
  // whose handler lists stay as they are afterwards. Call once, before the paths are enabled. False,
  // with a message naming the file in error, when a module's factory made no plugin, when its factory
  // or its queryInterface threw (std::bad_alloc included), or when its plugin answers queryInterface
  // with a pointer that cannot be a handler; no handler is collected then, and the caller releases the
  // manager.
  bool registerWith(IZorvRTCAvPluginManager& manager, std::string& error);

  // For a host whose zorvskivfilter elements register the plugins instead of registerWith: the samples'
  // names and factories, for the elements' add-plugin, and the modules' paths, in the order added.
  // Once the elements have left NULL, every plugin is registered: markRegistered says so.
  void handTo(std::vector<std::pair<std::string, PluginFactory>>& own,
              std::vector<std::string>& modules) const;
  void markRegistered();

  // How many the library took; a name it already holds, or a factory that made nothing, is refused.
  int registeredCount() const;

  // One row per plugin added: its path, the frames it saw and its results, or that it was refused.
  // A module's name is printed with its control bytes escaped.
  void printResults(std::FILE* out) const;

 private:
  struct Entry {
    std::string name;
    PluginFactory factory = nullptr;
    const SamplePlugin* sample = nullptr;  // null for a plugin that is not one of the samples
    LoadedPluginModule module;             // the module it came from; an empty path for the others
    bool registered = false;
  };
  std::deque<Entry> entries;  // a deque: the library keeps each name's pointer, so entries never move
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPLUGINS_H
