/*
 * Keeps a host's plugins as an ordered list of entries and brings them into the library.
 * addSamples and addModules fill the list, and checkLibraryBinding can then compare the modules'
 * logs with the host's. From there registerWith adds the entries to a manager itself, or handTo
 * passes them out for others to register and markRegistered sets their flags. registeredCount and
 * printResults read those flags, so they come last. An entry with an empty module path is a sample
 * built into the host.
 */
#include "HostPlugins.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ManagerLibrary.h"
#include "ToolText.h"

namespace zorv::skiv::examples {
namespace {

namespace fs = std::filesystem;

// The exception being handled, as inspect names it, made safe to print.
std::string thrownText() {
  // The leading space joins the text to "threw" in the callers' messages.
  return " " + tooltext::escapeForTerminal(describeCurrentException());
}

}  // namespace

bool HostPlugins::addSamples(const std::string& keys, std::string& error) {
  if (keys == "none") {
    return true;
  }
  std::size_t start = 0;
  // The last key moves start to size + 1, which ends the loop: for "a,b" start goes 0, 2, 4. After
  // a trailing comma start equals the size, and the empty key found there is skipped like that of
  // a doubled comma.
  while (start <= keys.size()) {
    std::size_t comma = keys.find(',', start);
    if (comma == std::string::npos) {
      comma = keys.size();
    }
    const std::string key = keys.substr(start, comma - start);
    start = comma + 1;
    if (key.empty()) {
      continue;
    }
    const SamplePlugin* sample = findSamplePlugin(key);
    if (sample == nullptr) {
      // The keys before the unknown one are already in the list, so a host that gets false should
      // not go on with it.
      error = "unknown plugin '" + key + "'; see --help";
      return false;
    }
    entries.push_back({sample->name, sample->factory, sample, {}, false});
  }
  return true;
}

bool HostPlugins::addModules(const std::vector<std::string>& paths, std::string& error) {
  for (const std::string& path : paths) {
    LoadedPluginModule module;
    if (!loadPluginModule(path, module, error)) {
      return false;
    }
    for (const Entry& entry : entries) {
      // Compares the name that the module declares, not its path, with samples and earlier modules
      // alike. addSamples makes no such comparison, so samples are added first. registerWith
      // relies on a module's name being new.
      if (entry.name == module.name) {
        error = path + ": declares '" + tooltext::escapeForTerminal(module.name) +
                "', the name of a plugin registered before it";
        return false;
      }
    }
    entries.push_back({module.name, module.factory, nullptr, module, false});
  }
  return true;
}

bool HostPlugins::checkLibraryBinding(const void* hostLog, std::string& error) const {
  if (hostLog == nullptr) {
    return true;  // nothing to compare with
  }
  for (const Entry& entry : entries) {
    // Samples have no file of their own to look up.
    if (entry.module.path.empty()) {
      continue;
    }
    std::error_code status;
    const fs::path file = fs::absolute(fs::u8path(entry.module.path), status);
    const void* bound = pluginLogOf(file);
    // Addresses are compared: the same PluginLog object means the same loaded library. Null leaves
    // nothing to compare, so the module passes.
    if (bound == nullptr || bound == hostLog) {
      continue;
    }
    const std::string hostFile = loadedObjectFile(hostLog);
    const std::string boundFile = loadedObjectFile(bound);
    // When the module's log lies in the module's own file, the library was built into it;
    // otherwise it comes from a second library file. The two cases need different advice. A failed
    // file comparison gives false, not an exception.
    const bool ownCopy = fs::equivalent(file, fs::u8path(boundFile), status);
    error = entry.module.path + ": writes its records through " +
            (ownCopy ? "a PluginLog of its own" : "another copy of the library, " + boundFile) +
            ", not through " + hostFile + " that this host loaded, so they would be lost; " +
            (ownCopy ? "link it against the library instead of building the library into it"
                     : "build it against " + hostFile + ", or run the host with --library " + boundFile);
    return false;
  }
  return true;
}

bool HostPlugins::registerWith(IZorvRTCAvPluginManager& manager, std::string& error) {
  IZorvRTCAvPluginContainer* container = manager.getPluginContainer();
  for (Entry& entry : entries) {
    // Serves twice: a higher count afterwards shows that the plugin was accepted, and the old
    // count is its index. With 2 plugins before, the count becomes 3 and the new one is at index
    // 2.
    const int32_t before = container->getPluginCount();
    const std::string& source = entry.module.path.empty() ? entry.name : entry.module.path;
    // Tells the catch block which of the module's functions was running.
    const char* stage = "factory";
    // The library keeps what the factory throws inside, and logs it: the watch notes it for the message.
    // A std::bad_alloc goes on from the library, and checkHandlers lets what queryInterface throws pass.
    try {
      // Lives for one entry, so what it noted belongs to this factory; thrown() has to be read
      // before the try block ends.
      const FactoryWatch watch(entry.factory);
      manager.addPlugin(entry.name.c_str(), watch.standIn());
      entry.registered = container->getPluginCount() > before;
      // Comes before the test for samples, so a throwing sample factory also fails the run. A
      // sample refused without an exception only stays unregistered and is shown as refused by
      // printResults.
      if (!watch.thrown().empty()) {
        error = source + ": the plugin's factory threw " + tooltext::escapeForTerminal(watch.thrown());
        return false;
      }
      if (entry.module.path.empty()) {
        continue;
      }
      // Its name is new, so a refusal means that the factory made nothing.
      if (!entry.registered) {
        error = factoryMadeNoPlugin(entry.module);
        return false;
      }
      stage = "queryInterface";
      const HandlerCheck check = checkHandlers(entry.module, *container->getPlugin(before));
      if (!check.faults.empty()) {
        // The message is one line, so only the first fault is told.
        error = check.faults.front();
        return false;
      }
    } catch (...) {
      error = source + ": the plugin's " + stage + " threw" + thrownText();
      return false;
    }
  }
  std::vector<IZorvRTCAvPlugin*> plugins;
  // Takes the plugins from the container, not from entries: refused ones are left out, and any
  // that the manager held before are included.
  for (int32_t i = 0; i < container->getPluginCount(); ++i) {
    plugins.push_back(container->getPlugin(i));
  }
  const int32_t count = static_cast<int32_t>(plugins.size());
  try {
    // Both paths get the same list in the same order.
    manager.setCapturePlugins(plugins.data(), count);
    manager.setRenderPlugins(plugins.data(), count);
  } catch (...) {
    // Only a std::bad_alloc leaves: a queryInterface that answered the check and then threw something
    // else is named in the library's log, and its plugin passed over.
    error = "collecting the handlers threw" + thrownText();
    return false;
  }
  return true;
}

void HostPlugins::handTo(std::vector<std::pair<std::string, PluginFactory>>& own,
                         std::vector<std::string>& modules) const {
  // Samples and modules part into two lists, each keeping its order; how the two kinds were
  // interleaved is not passed on.
  for (const Entry& entry : entries) {
    if (entry.module.path.empty()) {
      own.emplace_back(entry.name, entry.factory);
    } else {
      modules.push_back(entry.module.path);
    }
  }
}

void HostPlugins::markRegistered() {
  for (Entry& entry : entries) {
    // handTo leaves the flags false, so without this call printResults would show the plugins as
    // refused.
    entry.registered = true;
  }
}

int HostPlugins::registeredCount() const {
  int count = 0;
  for (const Entry& entry : entries) {
    count += entry.registered ? 1 : 0;
  }
  return count;
}

void HostPlugins::printResults(std::FILE* out) const {
  if (entries.empty()) {
    std::fprintf(out, "  no plugins\n");
    return;
  }
  std::fprintf(out, "  %-22s %-8s %8s  %s\n", "plugin", "path", "frames", "result");
  for (const Entry& entry : entries) {
    if (!entry.registered) {
      std::fprintf(out, "  %-22s refused by the library (see its log)\n",
                   tooltext::escapeForTerminal(entry.name).c_str());
    } else if (entry.sample == nullptr) {
      // A module has no SamplePlugin to ask for frames or a result, so its file stands in their
      // place.
      std::fprintf(out, "  %-22s module %s\n", tooltext::escapeForTerminal(entry.name).c_str(),
                   entry.module.path.c_str());
    } else {
      const std::string result = entry.sample->result();
      std::fprintf(out, "  %-22s %-8s %8ld%s%s\n", entry.name.c_str(), entry.sample->path,
                   entry.sample->frames(), result.empty() ? "" : "  ", result.c_str());
    }
  }
}

}  // namespace zorv::skiv::examples
