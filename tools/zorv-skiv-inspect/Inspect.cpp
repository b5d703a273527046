// zorv-skiv-inspect: loads one plugin module, creates its plugin, and reports its declared name and the
// frame handlers it answers for. Exits 0 when the module is sound, 1 when it is not, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "PluginModuleLoader.h"

namespace {

using namespace zorv::skiv;

void printHelp() {
  std::printf(
      "usage: zorv-skiv-inspect PATH\n"
      "\n"
      "Loads the plugin module at PATH, creates its plugin through the factory it declares, and\n"
      "prints the plugin's declared name and which frame handlers it answers for. Then it deletes\n"
      "the plugin.\n"
      "\n"
      "A handler pointer equal to the plugin's own pointer, or one pointer answered for both\n"
      "handlers, is the wrong-cast mistake: queryInterface must return static_cast<Handler*>(this).\n"
      "No handler is called.\n"
      "\n"
      "Exit status: 0 when the module is sound, 1 when something is wrong (named on stderr),\n"
      "2 on bad usage.\n");
}

const char* describe(HandlerAnswer answer) {
  switch (answer) {
    case HandlerAnswer::kHandler:
      return "yes";
    case HandlerAnswer::kWrong:
      return "WRONG";
    case HandlerAnswer::kNone:
      break;
  }
  return "no";
}

// Creates the plugin, checks its handlers, deletes it, and prints the report. Returns the exit status.
int inspect(const LoadedPluginModule& module) {
  std::printf("module: %s\nname: %s\n", module.path.c_str(), module.name);
  const char* stage = "factory";
  try {
    IZorvRTCAvPlugin* plugin = module.factory();
    if (plugin == nullptr) {
      std::fprintf(stderr, "%s\n", factoryMadeNoPlugin(module).c_str());
      return 1;
    }
    stage = "queryInterface";
    const HandlerCheck check = checkHandlers(module, *plugin);
    stage = "destructor";
    delete plugin;
    std::printf("capture handler: %s\nrender handler: %s\n", describe(check.capture), describe(check.render));
    for (const std::string& fault : check.faults) {
      std::fprintf(stderr, "%s\n", fault.c_str());
    }
    return check.faults.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: the plugin's %s threw: %s\n", module.path.c_str(), stage, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: the plugin's %s threw\n", module.path.c_str(), stage);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    printHelp();
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fprintf(stderr, "usage: zorv-skiv-inspect PATH; see --help\n");
    return 2;
  }
  LoadedPluginModule module;
  std::string error;
  if (!loadPluginModule(argv[1], module, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return inspect(module);
}
