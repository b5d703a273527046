// A small host that makes one of the mistakes a host author makes, chosen by name, against the library
// file it is given: the checked library names each of them, and the production library shows what the
// mistake costs there. Exits 0 when the process survives its mistake.
//
//   zorv_skiv_host_mistakes [--unchecked] LIBRARY MISTAKE [OTHER_LIBRARY]
//
// With OTHER_LIBRARY, that other copy of the library is loaded first, as a plugin module bound to it
// would load it (with dlmopen, into a namespace of its own, for other-copy-in-its-own-namespace); for
// factory-beside-a-load it is the module that another thread loads meanwhile. Each mistake arranges the order
// it needs: a handler that holds its frame in flight does so until the checked library's line about the
// mistake has reached stderr (this program watches its own stderr), or until the host's call under it has
// returned. --unchecked says that LIBRARY is the production library, which names nothing: the first of
// two concurrent factory calls is then held until the second one waits inside the library. Where neither
// comes, a hold ends after 2 s.
#include <dlfcn.h>  // dlmopen and LM_ID_NEWLM need _GNU_SOURCE, which g++ defines
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"

using namespace zorv::skiv;

namespace {

using Clock = std::chrono::steady_clock;

// What this program has written to stderr, for the waits below. Written by the write() of this file.
std::mutex gStderrMutex;
std::string gStderr;

bool stderrHolds(const char* text) {
  std::lock_guard<std::mutex> lock(gStderrMutex);
  return gStderr.find(text) != std::string::npos;
}

// Waits until stderr holds text, or until done is set when given, for at most limit; true when stderr
// holds it.
bool waitForStderr(const char* text, std::chrono::milliseconds limit = std::chrono::seconds(2),
                   const std::atomic<bool>* done = nullptr) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!stderrHolds(text)) {
    if (done != nullptr && done->load()) {
      return false;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until flag is set. A wait that does not end within 10 s ends the program with status 3.
void waitFor(const std::atomic<bool>& flag, const char* what) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!flag.load()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "zorv_skiv_host_mistakes: gave up waiting until %s\n", what);
      std::_Exit(3);
    }
    std::this_thread::yield();
  }
}

// A plugin on both paths. Its handler announces that it runs, then holds its frame until stderr holds
// holdUntil (when set) or the host says its call under the frame has returned, then takes the given time.
class TimedPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  static std::atomic<bool> inside;
  static std::atomic<const char*> holdUntil;
  static std::atomic<int> milliseconds;
  static std::atomic<int> holdLimit;          // ms that a hold waits for its line at the most
  static std::atomic<bool> hostCallReturned;  // ends a hold without its line
  static std::atomic<bool> forks;             // the next capture frame forks in the handler
  // The next capture frame counts this manager's plugins, from the handler.
  static std::atomic<IZorvRTCAvPluginManager*> counts;

  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId)
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    if (id == kRenderFrameHandlerId)
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    return nullptr;
  }
  void onCaptureFrame(void*) override {
    if (forks.exchange(false)) {
      forkHere();
    }
    if (IZorvRTCAvPluginManager* manager = counts.exchange(nullptr)) {
      manager->getPluginContainer()->getPluginCount();  // nothing stops it; it races the host
    }
    run();
  }
  void onRenderFrame(void*, void*) override { run(); }

 private:
  static void forkHere();
  static void run() {
    inside.store(true);
    if (const char* text = holdUntil.load()) {
      waitForStderr(text, std::chrono::milliseconds(holdLimit.load()), &hostCallReturned);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds.load()));
  }
};
std::atomic<bool> TimedPlugin::inside{false};
std::atomic<const char*> TimedPlugin::holdUntil{nullptr};
std::atomic<int> TimedPlugin::milliseconds{0};
std::atomic<int> TimedPlugin::holdLimit{2000};
std::atomic<bool> TimedPlugin::hostCallReturned{false};
std::atomic<bool> TimedPlugin::forks{false};
std::atomic<IZorvRTCAvPluginManager*> TimedPlugin::counts{nullptr};

// --unchecked: the library names nothing.
bool gUnchecked = false;

// The manager that a forked child's handler calls, and whether this process is that child.
IZorvRTCAvPluginManager* gForkingManager = nullptr;
bool gInChild = false;

void TimedPlugin::forkHere() {
  const pid_t child = fork();
  if (child == 0) {
    gInChild = true;
    gForkingManager->enableCapture(false);  // from the handler, in the child
    return;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zorv_skiv_host_mistakes: the forked child failed\n");
  }
}

// An engine that only keeps the observer it is given.
class Engine final : public IZorvRTCFrameSource, public IZorvRTCEngine {
 public:
  IZorvRTCFrameSource* getFrameSource() override { return this; }
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
    observer = registered;
    return 0;
  }
  IZorvRTCVideoFrameObserver* observer = nullptr;
};

// An engine thread that delivers capture and render frames until told to stop.
class FrameThread {
 public:
  explicit FrameThread(IZorvRTCVideoFrameObserver* observer)
      : thread([this, observer] {
          while (!stop.load()) {
            observer->onCaptureVideoFrame(nullptr);
            observer->onRenderVideoFrame(nullptr, nullptr);
            delivered.fetch_add(1);
          }
        }) {}
  ~FrameThread() {
    stop.store(true);
    thread.join();
  }
  // Waits until count more frame pairs have been delivered.
  void waitForFrames(int count) {
    const int target = delivered.load() + count;
    while (delivered.load() < target) {
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread thread;
};

struct Host {
  explicit Host(IZorvRTCAvPluginManager* made) : manager(made) {}

  // The timed plugin on both paths, attached, both paths enabled.
  void setUp() {
    manager->addPlugin("timed", [] { return static_cast<IZorvRTCAvPlugin*>(new TimedPlugin()); });
    IZorvRTCAvPlugin* plugin = manager->getPluginContainer()->getPlugin(0);
    manager->setCapturePlugins(&plugin, 1);
    manager->setRenderPlugins(&plugin, 1);
    manager->attachToEngine(&engine);
    manager->enableCapture(true);
    manager->enableRender(true);
  }
  void disable() {
    manager->enableCapture(false);
    manager->enableRender(false);
  }

  IZorvRTCAvPluginManager* manager;
  Engine engine;
};

using Factory = IZorvRTCAvPluginManager* (*)();

// ----- The mistakes --------------------------------------------------------------------------------

// Releasing, or deleting the manager, while the engine delivers frames, one of them in a handler.
int tearDownUnderFrames(Factory factory, bool deleteManager) {
  Host host(factory());
  host.setUp();
  TimedPlugin::holdUntil.store("teardown under a frame in flight");
  FrameThread frames(host.engine.observer);
  waitFor(TimedPlugin::inside, "a handler runs");
  if (deleteManager) {
    delete host.manager;
  } else {
    host.manager->release();
  }
  frames.waitForFrames(3);  // the engine goes on delivering frames afterwards
  return 0;
}

int releaseUnderFrames(Factory factory) {
  return tearDownUnderFrames(factory, false);
}

int deleteUnderFrames(Factory factory) {
  return tearDownUnderFrames(factory, true);
}

int disableThenReleaseUnderFrames(Factory factory) {
  Host host(factory());
  host.setUp();
  FrameThread frames(host.engine.observer);
  frames.waitForFrames(3);
  host.disable();
  host.manager->release();  // the paths are off, but the engine still calls the observer
  frames.waitForFrames(3);
  return 0;
}

// One capture frame held in its handler, on a thread of its own, while the host makes its call; then the
// host disables both paths and releases. The checked library names the call while the frame is held,
// and may wait for the frame; the production library's call returns under it.
int callUnderAFrame(Factory factory, void (*call)(IZorvRTCAvPluginManager&)) {
  Host host(factory());
  host.setUp();
  host.manager->enableRender(false);
  TimedPlugin::holdUntil.store("teardown under a frame in flight");
  std::thread frame([&] { host.engine.observer->onCaptureVideoFrame(nullptr); });
  waitFor(TimedPlugin::inside, "the handler runs");
  call(*host.manager);
  TimedPlugin::hostCallReturned.store(true);
  frame.join();
  host.disable();
  host.manager->release();
  return 0;
}

int clearPluginsUnderFrame(Factory factory) {
  return callUnderAFrame(factory, [](IZorvRTCAvPluginManager& manager) {
    manager.getPluginContainer()->clearPlugins();  // while the handler runs
  });
}

int setPluginsUnderFrame(Factory factory) {
  return callUnderAFrame(factory, [](IZorvRTCAvPluginManager& manager) {
    manager.enableCapture(false);
    IZorvRTCAvPlugin* plugin = manager.getPluginContainer()->getPlugin(0);
    manager.setCapturePlugins(&plugin, 1);  // the path is off, but its frame is still in flight
  });
}

int setPluginsWhileEnabled(Factory factory) {
  Host host(factory());
  host.setUp();
  IZorvRTCAvPlugin* plugin = host.manager->getPluginContainer()->getPlugin(0);
  host.manager->setCapturePlugins(&plugin, 1);  // with the capture path still on
  host.disable();
  host.manager->release();
  return 0;
}

// A plugin factory that holds addPlugin open on one thread while the host calls on another.
std::atomic<bool> gInFactory{false};
std::atomic<bool> gSecondCallDone{false};

int twoHostCalls(Factory factory) {
  Host host(factory());
  std::thread first([&] {
    host.manager->addPlugin("slow factory", [] {
      gInFactory.store(true);
      // Until the other call is done, or has been named (it then waits for this one).
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
      while (!gSecondCallDone.load() && !stderrHolds("two host calls at once") && Clock::now() < deadline) {
        std::this_thread::yield();
      }
      return static_cast<IZorvRTCAvPlugin*>(new TimedPlugin());
    });
  });
  waitFor(gInFactory, "the plugin factory runs");
  host.manager->enableCapture(false);  // a second host call while addPlugin runs on the other thread
  gSecondCallDone.store(true);
  first.join();
  host.manager->release();
  return 0;
}

// The first factory call held open in the log's open, which this program interposes, while a second
// thread calls the factory.
std::atomic<bool> gHoldOpen{false};
std::atomic<bool> gInOpen{false};

// Whether the thread of this process is asleep, as /proc shows it: waiting for a lock, for instance.
bool asleep(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return false;
  }
  char stat[512] = {};
  const std::size_t length = std::fread(stat, 1, sizeof stat - 1, file);
  std::fclose(file);
  const char* const end = std::strrchr(stat, ')');  // after the name, which may hold anything
  return length > 0 && end != nullptr && end[1] == ' ' && end[2] == 'S';
}

int concurrentFactoryCalls(Factory factory) {
  gHoldOpen.store(true);
  std::thread first([&] { factory(); });
  waitFor(gInOpen, "the first factory call opens the log (does the log directory exist?)");
  std::atomic<pid_t> secondThread{0};
  std::thread second([&] {  // while the first call has not completed
    secondThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
    factory();
  });
  // The second call waits for the log that the first one opens. The first goes on once the checked
  // library has named the second call; against the production library, once the second call waits.
  if (gUnchecked) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!(secondThread.load() != 0 && asleep(secondThread.load())) && Clock::now() < deadline) {
      std::this_thread::yield();
    }
  } else {
    waitForStderr("concurrent factory calls");
  }
  gHoldOpen.store(false);
  first.join();
  second.join();
  factory()->release();
  return 0;
}

int slowHandler(Factory factory) {
  Host host(factory());
  host.setUp();
  TimedPlugin::milliseconds.store(50);
  host.engine.observer->onCaptureVideoFrame(nullptr);
  host.disable();
  host.manager->release();
  return 0;
}

int attachTwice(Factory factory) {
  Host host(factory());
  host.setUp();
  host.manager->attachToEngine(&host.engine);  // the engine now holds the observer twice
  host.disable();
  host.manager->release();
  return 0;
}

// Release that times out: the handler holds its frame until the checked library has given up waiting.
int releaseTimedOut(Factory factory) {
  Host host(factory());
  host.setUp();
  TimedPlugin::holdLimit.store(10000);
  TimedPlugin::holdUntil.store("never destroyed");
  FrameThread frames(host.engine.observer);
  waitFor(TimedPlugin::inside, "a handler runs");
  host.manager->release();
  TimedPlugin::holdUntil.store(nullptr);
  frames.waitForFrames(3);  // after release, which kept the parts alive
  return 0;
}

int frameAfterClearPlugins(Factory factory) {
  Host host(factory());
  host.setUp();
  host.disable();
  host.manager->getPluginContainer()->clearPlugins();
  host.manager->enableCapture(true);  // its list still holds the destroyed plugin's handler
  host.engine.observer->onCaptureVideoFrame(nullptr);
  host.disable();
  host.manager->release();
  return 0;
}

int deleteContainerThenRelease(Factory factory) {
  Host host(factory());
  host.manager->addPlugin("timed", [] { return static_cast<IZorvRTCAvPlugin*>(new TimedPlugin()); });
  delete host.manager->getPluginContainer();  // the manager's own
  host.manager->release();
  return 0;
}

// A handler that forks; the child disables capture from it, returns, and changes the list.
int forkInHandler(Factory factory) {
  Host host(factory());
  host.setUp();
  host.manager->enableRender(false);
  gForkingManager = host.manager;
  TimedPlugin::forks.store(true);
  host.engine.observer->onCaptureVideoFrame(nullptr);
  if (gInChild) {
    IZorvRTCAvPlugin* plugin = host.manager->getPluginContainer()->getPlugin(0);
    host.manager->setCapturePlugins(&plugin, 1);  // the path is off, and no frame is anywhere
    std::fflush(nullptr);
    std::_Exit(0);
  }
  host.disable();
  host.manager->release();
  return 0;
}

// Ten slow capture frames, then one slow render frame: each handler is a call site of its own.
int slowHandlers(Factory factory) {
  Host host(factory());
  host.setUp();
  TimedPlugin::milliseconds.store(40);
  for (int i = 0; i < 10; ++i) {
    host.engine.observer->onCaptureVideoFrame(nullptr);
  }
  host.engine.observer->onRenderVideoFrame(nullptr, nullptr);
  host.disable();
  host.manager->release();
  return 0;
}

// A handler that asks the container for its plugin count: no call that the library refuses, and none
// that a handler may make.
int handlerCallsTheContainer(Factory factory) {
  Host host(factory());
  host.setUp();
  TimedPlugin::counts.store(host.manager);
  host.engine.observer->onCaptureVideoFrame(nullptr);
  host.disable();
  host.manager->release();
  return 0;
}

int callAfterRelease(Factory factory) {
  Host host(factory());
  host.manager->release();
  host.manager->enableCapture(true);  // nothing is left to enable
  return 0;
}

// Loading another copy of the library before this one, and opening this one's log: no mistake of the
// host's own, but one that a module bound to the other copy makes for it.
int otherCopyLoaded(Factory factory) {
  factory()->release();
  return 0;
}

// The host's registry lock, which the module's constructor takes (registry_lock_module.cpp).
std::mutex gRegistry;
std::atomic<bool> gConstructorRuns{false};
const char* gModule = nullptr;

}  // namespace

extern "C" void zorvSkivHostTakesRegistry() {
  gConstructorRuns.store(true);
  const std::lock_guard<std::mutex> lock(gRegistry);
}

namespace {

// No mistake: the host holds its registry lock around its first factory call, while another thread
// loads a module whose constructor waits for that lock. The factory must not wait for the loader.
int factoryBesideALoad(Factory factory) {
  alarm(20);  // a hang ends the program, and fails the test
  std::unique_lock<std::mutex> registry(gRegistry);
  std::thread loader([] {
    if (dlopen(gModule, RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "%s: %s\n", gModule, dlerror());
      std::_Exit(2);
    }
  });
  waitFor(gConstructorRuns, "the module's constructor runs");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it now waits for the registry
  IZorvRTCAvPluginManager* const manager = factory();
  registry.unlock();
  loader.join();
  manager->release();
  return 0;
}

// What the program does with OTHER_LIBRARY before it loads LIBRARY.
enum class Other { Copy, CopyInItsOwnNamespace, Module };

struct Mistake {
  const char* name;
  int (*run)(Factory);
  Other other = Other::Copy;
};

const Mistake kMistakes[] = {
    {"release-under-frames", releaseUnderFrames},
    {"disable-then-release-under-frames", disableThenReleaseUnderFrames},
    {"delete-under-frames", deleteUnderFrames},
    {"clear-plugins-under-frame", clearPluginsUnderFrame},
    {"set-plugins-under-frame", setPluginsUnderFrame},
    {"set-plugins-while-enabled", setPluginsWhileEnabled},
    {"two-host-calls", twoHostCalls},
    {"concurrent-factory-calls", concurrentFactoryCalls},
    {"slow-handler", slowHandler},
    {"call-after-release", callAfterRelease},
    {"attach-twice", attachTwice},
    {"handler-calls-the-container", handlerCallsTheContainer},
    {"release-timed-out", releaseTimedOut},
    {"frame-after-clear-plugins", frameAfterClearPlugins},
    {"delete-container-then-release", deleteContainerThenRelease},
    {"fork-in-handler", forkInHandler},
    {"slow-handlers", slowHandlers},
    {"other-copy-loaded", otherCopyLoaded},
    {"other-copy-in-its-own-namespace", otherCopyLoaded, Other::CopyInItsOwnNamespace},
    {"factory-beside-a-load", factoryBesideALoad, Other::Module},
};

int usage(FILE* out) {
  std::fprintf(out,
               "usage: zorv_skiv_host_mistakes [--unchecked] LIBRARY MISTAKE [OTHER_LIBRARY]\nmistakes:");
  for (const Mistake& mistake : kMistakes) {
    std::fprintf(out, " %s", mistake.name);
  }
  std::fprintf(out, "\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

// The C library's own openat and write, looked up before main: a lookup at the first call would wait
// for the loader's lock, which factory-beside-a-load holds on another thread.
using RealOpenat = int (*)(int, const char*, int, ...);
using RealWrite = ssize_t (*)(int, const void*, size_t);
const RealOpenat gRealOpenat = reinterpret_cast<RealOpenat>(dlsym(RTLD_NEXT, "openat"));
const RealWrite gRealWrite = reinterpret_cast<RealWrite>(dlsym(RTLD_NEXT, "write"));

// The library opens its log with openat: the concurrent-factory mistake holds the first open here.
extern "C" int openat(int directory, const char* path, int flags, ...) {
  const RealOpenat real = gRealOpenat;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list values;
    va_start(values, flags);
    mode = static_cast<mode_t>(va_arg(values, int));
    va_end(values);
  }
  if (gHoldOpen.load() && std::strncmp(path, "rtc_plugin_", 11) == 0) {
    gInOpen.store(true);
    while (gHoldOpen.load()) {
      std::this_thread::yield();
    }
  }
  return real(directory, path, flags, mode);
}

// Keeps what goes to stderr, for the waits, and writes it on.
extern "C" ssize_t write(int descriptor, const void* data, size_t size) {
  const RealWrite real = gRealWrite;
  if (descriptor == 2) {
    std::lock_guard<std::mutex> lock(gStderrMutex);
    gStderr.append(static_cast<const char*>(data), size);
  }
  return real(descriptor, data, size);
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return usage(stdout);
  }
  if (argc > 1 && std::strcmp(argv[1], "--unchecked") == 0) {
    gUnchecked = true;
    --argc;
    ++argv;
  }
  if (argc != 3 && argc != 4) {
    return usage(stderr);
  }
  const Mistake* chosen = nullptr;
  for (const Mistake& mistake : kMistakes) {
    if (std::strcmp(argv[2], mistake.name) == 0) {
      chosen = &mistake;
    }
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "no such mistake: %s\n", argv[2]);
    return usage(stderr);
  }
  if (argc == 4) {
    void* other = nullptr;
    switch (chosen->other) {
      case Other::Copy:
        other = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
        break;
      case Other::CopyInItsOwnNamespace:
        other = dlmopen(LM_ID_NEWLM, argv[3], RTLD_NOW | RTLD_LOCAL);
        break;
      case Other::Module:
        gModule = argv[3];
        other = argv[3];
        break;
    }
    if (other == nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[3], dlerror());
      return 2;
    }
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 2;
  }
  return chosen->run(reinterpret_cast<Factory>(dlsym(library, "createZorvRtcAvPluginManager")));
}
