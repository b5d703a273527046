// zorv-skiv-inspect: loads one plugin module, creates its plugin, and reports its declared name and the
// frame handlers it answers for. Exits 0 when the module is sound, 1 when it is not, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "PluginModuleLoader.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"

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

// One frame path: its identifier, how the report names it, and the cast that fixes a wrong answer.
struct Path {
  uint32_t identifier;
  const char* label;
  const char* handlerType;
};
const Path kPaths[] = {
    {kCaptureFrameHandlerId, "capture", "IZorvRTCCaptureFrameHandler"},
    {kRenderFrameHandlerId, "render", "IZorvRTCRenderFrameHandler"},
};
const std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

// Creates the plugin, asks it for both handlers, deletes it, and prints the report. The exit status.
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
    void* answers[kPathCount] = {};
    const char* faults[kPathCount] = {};  // what a wrong answer is instead of a handler
    for (std::size_t i = 0; i < kPathCount; ++i) {
      answers[i] = plugin->queryInterface(kPaths[i].identifier);
      // Two polymorphic subobjects of one object never share an address, so a handler can neither sit
      // where the plugin itself sits nor answer for both interfaces.
      if (answers[i] != nullptr && answers[i] == static_cast<void*>(plugin)) {
        faults[i] = "the plugin's own pointer";
      } else if (answers[i] != nullptr && i > 0 && answers[i] == answers[0]) {
        faults[i] = "the capture handler's pointer";
      }
    }
    stage = "destructor";
    delete plugin;

    int status = 0;
    for (std::size_t i = 0; i < kPathCount; ++i) {
      const Path& path = kPaths[i];
      std::printf("%s handler: %s\n", path.label,
                  answers[i] == nullptr  ? "no"
                  : faults[i] != nullptr ? "WRONG"
                                         : "yes");
      if (faults[i] != nullptr) {
        std::fprintf(stderr,
                     "%s: queryInterface answers for the %s handler with %s; return static_cast<%s*>(this)\n",
                     module.path.c_str(), path.label, faults[i], path.handlerType);
        status = 1;
      }
    }
    return status;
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
