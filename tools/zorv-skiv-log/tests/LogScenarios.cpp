// Runs the library through its manager in one setup, good or broken, the way a host would, and keeps
// the log that the run wrote: the logs that zorv-skiv-log's tests read.
//
//   zorv_skiv_log_scenario SCENARIO OUTPUT
//
// The program owns its log directory while it runs: the one that ZORV_SKIV_TEST_LOG_DIR names for the
// library's test copy, else the compiled-in one. It empties the directory first, and afterwards,
// or when a plugin ends the process inside a frame, copies every log file of the run, in name order,
// into OUTPUT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "LogScenarios.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using namespace zorv::skiv;
namespace scenario = zorv::skiv::logtool::scenario;

// A plugin with both handlers, which writes one record, scenario::kPluginTag's, when it is made.
IZorvRTCAvPlugin* makePlugin() {
  PluginLog(scenario::kPluginTag, __FILE__, __LINE__, "sample plugin made");
  return test::makeNullPlugin();
}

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

void keepLogs();

// A plugin whose capture handler ends the process in the middle of a frame, as a crashing one does.
class DyingPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    return id == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override {
    if (++frames == scenario::kDyingFrame) {
      keepLogs();
      std::_Exit(0);
    }
  }

 private:
  int frames = 0;
};

IZorvRTCAvPlugin* makeDyingPlugin() {
  return new DyingPlugin();
}

// A plugin whose capture handler calls setCapturePlugins on every frame, which the frame thread may
// not: the library refuses each call.
class PluginSettingPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    return id == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override {
    IZorvRTCAvPlugin* self = this;
    gManager->setCapturePlugins(&self, 1);
  }
};

IZorvRTCAvPlugin* makePluginSettingPlugin() {
  return new PluginSettingPlugin();
}

// A plugin whose capture handler takes millis on one frame.
template <int millis>
class SlowPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    return id == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void*) override {
    if (++frames == scenario::kSlowFrame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    }
  }

 private:
  int frames = 0;
};

IZorvRTCAvPlugin* makeSlowPlugin() {
  return new SlowPlugin<scenario::kSlowMillis>();
}

IZorvRTCAvPlugin* makeOverBudgetPlugin() {
  return new SlowPlugin<scenario::kOverBudgetMillis>();
}

// A plugin whose render handler deletes the manager on the last frame, the engine's last call: the
// library puts the deletion off until the frame's walk returns.
class DeletingPlugin final : public IZorvRTCAvPlugin, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    return id == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  void onRenderFrame(void*, void*) override {
    if (++frames == scenario::kFrames) {
      delete gManager;
    }
  }

 private:
  int frames = 0;
};

IZorvRTCAvPlugin* makeDeletingPlugin() {
  return new DeletingPlugin();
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
  bool setPluginsWhileEnabled = false;
  bool release = true;
  bool dieInHandler = false;
  bool handlerSetsPlugins = false;
  bool slowHandler = false;
  bool overBudgetHandler = false;
  bool deleteFromHandler = false;
  bool deleteAfterStop = false;  // deleted instead of released, which the host may do
  bool attachTwice = false;
  int extraPlugins = 0;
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
  } else if (name == scenario::kPluginsSetWhileEnabled) {
    setup.setPluginsWhileEnabled = true;
  } else if (name == scenario::kNeverReleased) {
    setup.release = false;
  } else if (name == scenario::kDiesInHandler) {
    setup.dieInHandler = true;
  } else if (name == scenario::kHandlerSetsPlugins) {
    setup.handlerSetsPlugins = true;
  } else if (name == scenario::kSlowHandler) {
    setup.slowHandler = true;
  } else if (name == scenario::kOverBudgetHandler) {
    setup.overBudgetHandler = true;
  } else if (name == scenario::kDeletedFromHandler) {
    setup.deleteFromHandler = true;
  } else if (name == scenario::kDeletedAfterStop) {
    setup.deleteAfterStop = true;
  } else if (name == scenario::kAttachedTwice) {
    setup.attachTwice = true;
  } else if (name == scenario::kManyPlugins) {
    setup.extraPlugins = scenario::kManyPluginCount - 2;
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
  if (setup.dieInHandler) {
    manager->addPlugin("dying", makeDyingPlugin);
  }
  if (setup.handlerSetsPlugins) {
    gManager = manager;
    manager->addPlugin("setting", makePluginSettingPlugin);
  }
  if (setup.slowHandler) {
    manager->addPlugin("slow", makeSlowPlugin);
  }
  if (setup.overBudgetHandler) {
    manager->addPlugin("over budget", makeOverBudgetPlugin);
  }
  if (setup.deleteFromHandler) {
    gManager = manager;
    manager->addPlugin("deleting", makeDeletingPlugin);
  }
  static const char* const kExtraNames[] = {"extra-1", "extra-2", "extra-3", "extra-4", "extra-5"};
  for (int i = 0; i < setup.extraPlugins && i < 5; ++i) {
    manager->addPlugin(kExtraNames[i], makePlugin);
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
  test::FakeFrameSource source;
  test::FakeEngine engine(setup.frameSource ? &source : nullptr);
  if (setup.attach) {
    manager->attachToEngine(&engine);
  }
  if (setup.attachTwice) {
    manager->attachToEngine(&engine);  // the same observer registered again
  }
  if (setup.enableCapture) {
    manager->enableCapture(true);
  }
  manager->enableRender(true);
  test::deliverFrames(source, scenario::kFrames);
  if (setup.deleteFromHandler) {
    return;  // the last frame's handler deleted the manager; nothing of it is left to call
  }
  if (setup.setPluginsWhileEnabled) {
    manager->setCapturePlugins(plugins.data(), count);  // the path is on: a host must never do this
    test::deliverFrames(source, scenario::kFrames);
  }
  if (setup.pauseWhileEnabled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario::kPauseMillis));
  }
  if (setup.enableCapture) {
    manager->enableCapture(false);
  }
  manager->enableRender(false);
  if (!setup.release) {
    return;
  }
  if (setup.deleteAfterStop) {
    delete manager;  // the parts go as in release; the log stays open
    return;
  }
  manager->release();
  if (setup.callsAfterRelease) {
    // The factory hands out the released manager and opens a new log; its parts are gone.
    IZorvRTCAvPluginManager* again = createZorvRtcAvPluginManager();
    again->addPlugin("late", makePlugin);
    again->enableCapture(true);
    again->release();
  }
}

const char* gScenario = "";
const char* gOutput = "";
std::size_t gBytes = 0;

// Copies every log file of the run, in name order, into the output.
void keepLogs() {
  std::ofstream out(gOutput, std::ios::binary | std::ios::trunc);
  gBytes = 0;
  for (const std::string& file : test::logFiles()) {
    const std::string content = test::readFile(file);
    out << content;
    gBytes += content.size();
  }
  out.close();
  if (!out || gBytes == 0) {
    std::fprintf(stderr, "%s: no log reached %s\n", gScenario, gOutput);
    gBytes = 0;
  }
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
  gScenario = argv[1];
  gOutput = argv[2];
  // Where the library logs: the test copy follows the variable, and so does this.
  const char* const given = std::getenv("ZORV_SKIV_TEST_LOG_DIR");
  if (given != nullptr && *given != '\0') {
    test::useLogDirectory(given);
  }
  test::removeLogDirectory();
  test::createLogDirectory();
  run(setup);
  PluginCloseLog();

  keepLogs();
  std::printf("%s: %zu bytes of log in %s\n", argv[1], gBytes, argv[2]);
  return gBytes > 0 ? 0 : 1;
}
