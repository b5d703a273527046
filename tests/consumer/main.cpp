// A host built against an installed copy of the library: it links the library by its SONAME and uses
// nothing but the installed headers. Its argument is the library's log directory. Where that is absent,
// nothing may open or create it; where it exists, the log opens there as for any host. The host looks
// just before each open, since another process of the machine may create the directory at any time.
#include <sys/stat.h>

#include <cstdio>

#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

using namespace zorv::skiv;

namespace {

// Walks through one whole host life in a fixed order: open and close the log, create the manager,
// add a plugin, attach an engine, deliver one frame, release, then open the log again. Each step
// prints its result through check, which counts failures instead of stopping, and the exit status
// is 1 if any were counted. Only a missing manager ends the run early.
int failures = 0;

void check(bool condition, const char* what) {
  std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
  if (!condition) {
    ++failures;
  }
}

// The counters are static because main never holds the concrete type and reads them after the
// plugin has been deleted.
class CountingPlugin : public IZorvRTCAvPlugin, public IZorvRTCCaptureFrameHandler {
 public:
  CountingPlugin() { ++alive; }
  ~CountingPlugin() override { --alive; }
  void* queryInterface(uint32_t identifier) override {
    // The cast comes before the conversion to void*, which keeps only an address: with two bases,
    // the handler part may lie at a different address than the object.
    return identifier == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : 0;
  }
  void onCaptureFrame(void* frame) override {
    ++captured;
    lastFrame = frame;
  }

  static int alive;
  static int captured;
  static void* lastFrame;
};
int CountingPlugin::alive = 0;
int CountingPlugin::captured = 0;
void* CountingPlugin::lastFrame = 0;

IZorvRTCAvPlugin* makeCountingPlugin() {
  return new CountingPlugin;
}

class Source : public IZorvRTCFrameSource {
 public:
  Source() : observer(0) {}
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
    observer = registered;
    return 0;
  }
  IZorvRTCVideoFrameObserver* observer;
};

class Engine : public IZorvRTCEngine {
 public:
  explicit Engine(Source* frameSource) : source(frameSource) {}
  IZorvRTCFrameSource* getFrameSource() override { return source; }
  Source* source;
};

const char* logDirectory = "";

bool logDirectoryExists() {
  struct stat status;
  return stat(logDirectory, &status) == 0 && S_ISDIR(status.st_mode);
}

// Opens the log: it must open where the directory exists, and open and create nothing where it does
// not.
void checkOpen(const char* opens, const char* opensNothing) {
  const bool existed = logDirectoryExists();
  const bool opened = PluginOpenLog();
  check(opened == existed && (existed || !logDirectoryExists()), existed ? opens : opensNothing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG_DIRECTORY\n", argv[0]);
    return 2;
  }
  logDirectory = argv[1];
  checkOpen("PluginOpenLog opens the log in its existing directory",
            "PluginOpenLog opens nothing while the log directory is absent");
  PluginLog("consumer", __FILE__, __LINE__, "kept only where the directory exists: %d", 1);
  PluginCloseLog();

  IZorvRTCAvPluginManager* manager = createZorvRtcAvPluginManager();
  check(manager != 0, "createZorvRtcAvPluginManager returns a manager");
  if (manager == 0) {
    return 1;
  }
  check(createZorvRtcAvPluginManager() == manager, "a second call returns the same manager");

  manager->addPlugin("counter", &makeCountingPlugin);
  IZorvRTCAvPluginContainer* plugins = manager->getPluginContainer();
  check(plugins != 0 && plugins->getPluginCount() == 1, "the container holds the registered plugin");
  IZorvRTCAvPlugin* chosen[] = {plugins != 0 ? plugins->getPlugin(0) : 0};
  manager->setCapturePlugins(chosen, 1);

  Source source;
  Engine engine(&source);
  manager->attachToEngine(&engine);
  check(source.observer != 0, "attachToEngine registers an observer with the frame source");
  manager->enableCapture(true);
  int frame = 0;
  const bool enabled = source.observer != 0 && source.observer->onCaptureVideoFrame(&frame);
  check(enabled && CountingPlugin::captured == 1 && CountingPlugin::lastFrame == &frame,
        "a captured frame reaches the plugin's handler");
  manager->enableCapture(false);

  manager->release();
  check(CountingPlugin::alive == 0, "release deletes the plugin");
  check(manager->getPluginContainer() == 0, "the container is gone after release");
  checkOpen("the log opens again in its directory", "the library did not create the log directory");
  PluginCloseLog();

  std::printf("%s\n", failures == 0 ? "consumer host passed" : "consumer host FAILED");
  return failures == 0 ? 0 : 1;
}
