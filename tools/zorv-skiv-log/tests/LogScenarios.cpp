// Runs the library through its manager in one setup, good or broken, the way a host would, and keeps
// the log that the run wrote: the logs that zorv-skiv-log's tests read.
//
//   zorv_skiv_log_scenario SCENARIO OUTPUT
//
// The program owns the build's log directory while it runs: it removes the log files in it first,
// and afterwards copies every log file of the run, in name order, into OUTPUT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogScenarios.h"
#include "SampleHost.h"
#include "ZorvSkivLogDirectory.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv;
namespace fs = std::filesystem;
namespace scenario = zorv::skiv::logtool::scenario;
namespace sample = zorv::skiv::logtool::sample;

using sample::Engine;
using sample::makePlugin;

IZorvRTCAvPlugin* makeNothing() {
  return nullptr;
}

IZorvRTCAvPluginManager* gManager = nullptr;

// A plugin whose capture handler throws and whose render handler releases the manager, on every frame.
class FaultyPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    return id == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override { throw std::runtime_error("camera unplugged"); }
  void onRenderFrame(void*, void*) override { gManager->release(); }
};

IZorvRTCAvPlugin* makeFaultyPlugin() {
  return new FaultyPlugin();
}

struct Setup {
  bool enableCapture = true;
  bool duplicateName = false;
  bool nullFactory = false;
  bool setCapturePlugins = true;
  bool attach = true;
  bool frameSource = true;
  bool pauseWhileEnabled = false;
  bool callsAfterRelease = false;
  bool faultyPlugin = false;
};

bool setupOf(const std::string& name, Setup& setup) {
  if (name == scenario::kGood) {
  } else if (name == scenario::kCaptureNeverEnabled) {
    setup.enableCapture = false;
  } else if (name == scenario::kDuplicatePluginName) {
    setup.duplicateName = true;
  } else if (name == scenario::kNullFactory) {
    setup.nullFactory = true;
  } else if (name == scenario::kCapturePluginsNeverSet) {
    setup.setCapturePlugins = false;
  } else if (name == scenario::kNeverAttached) {
    setup.attach = false;
  } else if (name == scenario::kEngineWithoutFrameSource) {
    setup.frameSource = false;
  } else if (name == scenario::kFramesStopWhileEnabled) {
    setup.pauseWhileEnabled = true;
  } else if (name == scenario::kCallsAfterRelease) {
    setup.callsAfterRelease = true;
  } else if (name == scenario::kHandlerFaults) {
    setup.faultyPlugin = true;
  } else {
    return false;
  }
  return true;
}

void run(const Setup& setup) {
  IZorvRTCAvPluginManager* manager = createZorvRtcAvPluginManager();
  manager->addPlugin("counter", makePlugin);
  manager->addPlugin("probe", makePlugin);
  if (setup.duplicateName) {
    manager->addPlugin("counter", makePlugin);
  }
  if (setup.nullFactory) {
    manager->addPlugin("broken", makeNothing);
  }
  if (setup.faultyPlugin) {
    gManager = manager;
    manager->addPlugin("faulty", makeFaultyPlugin);
  }
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  std::vector<IZorvRTCAvPlugin*> plugins;
  for (std::int32_t i = 0; i < container->getPluginCount(); ++i) {
    plugins.push_back(container->getPlugin(i));
  }
  const std::int32_t count = static_cast<std::int32_t>(plugins.size());
  if (setup.setCapturePlugins) {
    manager->setCapturePlugins(plugins.data(), count);
  }
  manager->setRenderPlugins(plugins.data(), count);
  Engine engine(setup.frameSource);
  if (setup.attach) {
    manager->attachToEngine(&engine);
  }
  if (setup.enableCapture) {
    manager->enableCapture(true);
  }
  manager->enableRender(true);
  engine.deliver(scenario::kFrames);
  if (setup.pauseWhileEnabled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario::kPauseMillis));
  }
  if (setup.enableCapture) {
    manager->enableCapture(false);
  }
  manager->enableRender(false);
  manager->release();
  if (setup.callsAfterRelease) {
    // The factory hands out the released manager and opens a new log; its parts are gone.
    IZorvRTCAvPluginManager* again = createZorvRtcAvPluginManager();
    again->addPlugin("late", makePlugin);
    again->enableCapture(true);
    again->release();
  }
}

std::vector<fs::path> logFiles() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kLogDirectory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rtc_plugin_", 0) == 0 && entry.path().extension() == ".log") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  if (argc != 3 || !setupOf(argv[1], setup)) {
    std::fprintf(stderr, "usage: %s SCENARIO OUTPUT\nscenarios:", argv[0]);
    for (const char* name : scenario::kAll) {
      std::fprintf(stderr, " %s", name);
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::error_code error;
  fs::create_directories(kLogDirectory, error);
  for (const fs::path& file : logFiles()) {
    fs::remove(file, error);
  }
  run(setup);
  PluginCloseLog();

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  std::size_t bytes = 0;
  for (const fs::path& file : logFiles()) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out << content;
    bytes += content.size();
  }
  out.close();
  if (!out || bytes == 0) {
    std::fprintf(stderr, "%s: no log reached %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes of log in %s\n", argv[1], bytes, argv[2]);
  return 0;
}
