// The plugins a host registers with the manager, and what became of each. Every host registers its
// plugins here and nowhere else.
#ifndef ZORV_SKIV_EXAMPLES_HOSTPLUGINS_H
#define ZORV_SKIV_EXAMPLES_HOSTPLUGINS_H

#include <cstdio>
#include <deque>
#include <string>

#include "SamplePlugins.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv::skiv::examples {

class HostPlugins {
 public:
  // Adds the sample plugins named in a comma-separated list of keys, in list order; "none" adds none.
  // False, with a one-line message in error, for an unknown key.
  bool addSamples(const std::string& keys, std::string& error);

  // Registers every plugin added, in order, then hands all that the library holds to both paths,
  // whose handler lists stay as they are afterwards. Call once, before the paths are enabled.
  void registerWith(IZorvRTCAvPluginManager& manager);

  // How many the library took; a name it already holds, or a factory that made nothing, is refused.
  int registeredCount() const;

  // One row per plugin added: its path, the frames it saw and its results, or that it was refused.
  void printResults(std::FILE* out) const;

 private:
  struct Entry {
    std::string name;
    PluginFactory factory = nullptr;
    const SamplePlugin* sample = nullptr;  // null for a plugin that is not one of the samples
    bool registered = false;
  };
  std::deque<Entry> entries;  // a deque: the library keeps each name's pointer, so entries never move
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTPLUGINS_H
