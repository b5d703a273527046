/*
 * Lets elements with different plugins share one manager, which the first open builds and the last
 * close deletes. The manager's list for a path holds numbered Position objects, and deliver leaves
 * the element's frame in a thread-local where each one finds the plugin at its own number. Control
 * calls are serialized by mutex. Frames skip that lock and use inFlight and open, so that growList
 * can hold them off while it lengthens a list. The manager and the engine exist only while an
 * element is open, so open must come before the calls that register, reserve or deliver.
 */
#include "ProcessPlugins.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv::skiv::gst {

// The engine that the manager attaches to. It produces no frames: its source only keeps the
// observer registered with it, and deliver calls that observer directly.
struct ProcessPlugins::Engine final : IZorvRTCEngine {
  struct Source final : IZorvRTCFrameSource {
    int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* registered) override {
      observer.store(registered, std::memory_order_release);  // release: the observer is built
      return 0;
    }
    std::atomic<IZorvRTCVideoFrameObserver*> observer{nullptr};
  };
  IZorvRTCFrameSource* getFrameSource() override { return &source; }
  Source source;
};

namespace {

const char* const kPathNames[kPathCount] = {"capture", "render"};

// The frame that this thread hands to the observer, for the list's positions to find.
thread_local FrameUnderWay* tUnderWay = nullptr;

// Calls the plugin at position of the frame's selection, timed, and notes a throw before it goes on to
// the library, which contains it.
template <typename Call>
void callAt(std::size_t position, Call call) {
  // Set by deliver on this same thread, so it works only for handlers called before the observer
  // returns. A call on another thread finds null and does nothing.
  FrameUnderWay* const underWay = tUnderWay;
  if (underWay == nullptr || position >= underWay->selection->entries.size()) {
    return;  // a frame of no element, or an element with fewer plugins than the list has positions
  }
  // With a list of three positions and an element with one plugin, position 0 reaches entries[0],
  // while positions 1 and 2 have already returned without counting.
  const Selection::Entry& entry = underWay->selection->entries[position];
  const auto begin = std::chrono::steady_clock::now();
  // Used on both ways out, so frames and nanoseconds include the calls that threw, and the mean
  // covers them too.
  const auto count = [&entry, begin] {
    const auto spent = std::chrono::steady_clock::now() - begin;
    entry.stats->frames.fetch_add(1, std::memory_order_relaxed);
    entry.stats->nanoseconds.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
        std::memory_order_relaxed);
  };
  try {
    call(entry.handler);
  } catch (...) {
    if (!std::current_exception()) {
      throw;  // no C++ exception: the thread's end (glibc's forced unwind), which must not be stopped
    }
    count();
    entry.stats->throws.fetch_add(1, std::memory_order_relaxed);
    // Only the first throw on a frame is described. If positions 0 and 2 both throw, threwAt stays
    // 0, but each plugin's own throws counter still rises.
    if (underWay->threwAt < 0) {
      underWay->threwAt = static_cast<int>(position);
      underWay->threwText = describeCurrentException();
    }
    throw;
  }
  count();
}

// One position of a path's list: a plugin of the element's own that the manager holds, whose handler
// calls whatever plugin the frame's element has at that place.
class Position final : public IZorvRTCAvPlugin {
 public:
  // Both handlers get the same number, but queryInterface gives out only the one for this
  // position's path.
  Position(Path onPath, std::size_t at) : path(onPath), capture(at), render(at) {}
  void* queryInterface(std::uint32_t identifier) override {
    if (identifier == kCaptureFrameHandlerId && path == kCapture) {
      // Cast to the interface before it becomes void*: whoever receives it casts it back to that
      // interface, so the address must be that of the interface part.
      return static_cast<IZorvRTCCaptureFrameHandler*>(&capture);
    }
    if (identifier == kRenderFrameHandlerId && path == kRender) {
      return static_cast<IZorvRTCRenderFrameHandler*>(&render);
    }
    return nullptr;
  }

 private:
  struct Capture final : IZorvRTCCaptureFrameHandler {
    explicit Capture(std::size_t position) : at(position) {}
    void onCaptureFrame(void* frame) override {
      callAt(at, [frame](void* handler) {
        static_cast<IZorvRTCCaptureFrameHandler*>(handler)->onCaptureFrame(frame);
      });
    }
    std::size_t at;
  };
  struct Render final : IZorvRTCRenderFrameHandler {
    explicit Render(std::size_t position) : at(position) {}
    void onRenderFrame(void* first, void* second) override {
      callAt(at, [first, second](void* handler) {
        static_cast<IZorvRTCRenderFrameHandler*>(handler)->onRenderFrame(first, second);
      });
    }
    std::size_t at;
  };
  Path path;
  Capture capture;
  Render render;
};

// What the next Position made by makePosition is; set under the mutex, right before addPlugin calls it.
Path gMakingPath = kCapture;
std::size_t gMakingAt = 0;

// A factory takes no arguments, so growList leaves the path and number in the two globals. This
// relies on addPlugin calling the factory before it returns.
IZorvRTCAvPlugin* makePosition() {
  return new Position(gMakingPath, gMakingAt);
}

void enablePath(IZorvRTCAvPluginManager& manager, Path path, bool enable) {
  if (path == kCapture) {
    manager.enableCapture(enable);
  } else {
    manager.enableRender(enable);
  }
}

}  // namespace

ProcessPlugins& ProcessPlugins::get() {
  // Initialization of a local static is thread-safe, so elements that open at the same moment get
  // one object.
  static ProcessPlugins* const process = new ProcessPlugins();
  return *process;
}

bool ProcessPlugins::open(const std::vector<std::string>& modulePaths,
                          const std::vector<ApplicationPlugin>& applicationPlugins,
                          std::vector<const RegisteredPlugin*>& fromModules, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  // Also true after a first open that failed, since that one released its manager and left the
  // count at zero.
  if (opened == 0) {
    manager = createZorvRtcAvPluginManager();
    engine = std::make_unique<Engine>();
    manager->attachToEngine(engine.get());
  }
  // Everything is loaded and checked before anything is registered, so a module that cannot be
  // loaded leaves the manager's plugins as they were.
  std::vector<LoadedPluginModule> wanted;
  bool usable = true;
  // The application's own first, then the modules, each in the order given.
  for (const ApplicationPlugin& plugin : applicationPlugins) {
    auto name = std::find(applicationNames.begin(), applicationNames.end(), plugin.name);
    if (name == applicationNames.end()) {
      // The manager keeps the pointer to the name, so the string must not move: push_back on a
      // deque leaves existing elements in place, where a growing vector would move them. A name
      // used before is found and reused.
      applicationNames.push_back(plugin.name);
      name = std::prev(applicationNames.end());
    }
    // Its path is left empty, which is what marks a plugin as the application's in the steps
    // below.
    LoadedPluginModule own;
    own.name = name->c_str();
    own.factory = plugin.factory;
    wanted.push_back(own);
  }
  for (const std::string& path : modulePaths) {
    const LoadedPluginModule* module = nullptr;
    for (const LoadedPluginModule& loaded : modules) {
      module = loaded.path == path ? &loaded : module;
    }
    if (module == nullptr) {
      LoadedPluginModule loaded;
      if (!loadPluginModule(path, loaded, error)) {
        usable = false;
        break;
      }
      const void* const ours = reinterpret_cast<const void*>(&PluginLog);
      const void* const theirs = pluginLogOf(path);
      // Null is accepted; only a different address is refused. The module is not yet in modules at
      // this point, so a later open that names it loads and checks it again.
      if (theirs != nullptr && theirs != ours) {
        error = path + ": writes its records through the PluginLog of " + loadedObjectFile(theirs) +
                ", not through " + loadedObjectFile(ours) + " that this element uses, so they would be lost";
        usable = false;
        break;
      }
      modules.push_back(loaded);
      module = &modules.back();
    }
    wanted.push_back(*module);
  }
  for (std::size_t i = 0; usable && i < wanted.size(); ++i) {
    const RegisteredPlugin* const plugin = registeredPlugin(wanted[i], error);
    usable = plugin != nullptr;
    if (usable) {
      fromModules.push_back(plugin);
    }
  }
  // Only a successful open is counted. After a failure the manager is torn down if nobody else is
  // open; otherwise it stays, with the plugins registered before the failure.
  if (usable) {
    ++opened;
  } else if (opened == 0) {
    releaseManager();
  }
  return usable;
}

const RegisteredPlugin* ProcessPlugins::registeredPlugin(const LoadedPluginModule& module,
                                                         std::string& error) {
  const RegisteredPlugin* plugin = findRegistered(module.name);
  const std::string source = module.path.empty() ? std::string("the application") : module.path;
  // Names are unique in the process. A second element with the same module gets the existing
  // entry, while the same name from another path is an error, since find could not tell the two
  // apart.
  if (plugin != nullptr && plugin->module != module.path) {
    error = source + ": declares the plugin name '" + module.name + "', which " +
            (plugin->module.empty() ? std::string("the application") : plugin->module) + " registered";
    return nullptr;
  }
  if (plugin == nullptr && registerModule(module, error)) {
    // The address stays valid while later plugins are appended to the deque; it ends in
    // releaseManager, by which time selections and elements must have dropped it.
    plugin = &plugins.back();
  }
  return plugin;
}

bool ProcessPlugins::registerModule(const LoadedPluginModule& module, std::string& error) {
  IZorvRTCAvPluginContainer* const container = manager->getPluginContainer();
  const std::int32_t before = container->getPluginCount();
  const std::string source = module.path.empty() ? std::string("the application") : module.path;
  // Names the step under way for the catch below, so that its message blames the right function.
  const char* stage = "factory";
  // The library keeps what the factory throws inside, and logs it: the watch notes it for the message.
  // A std::bad_alloc goes on from the library, and checkHandlers lets what queryInterface throws pass.
  try {
    const FactoryWatch watch(module.factory);
    manager->addPlugin(module.name, watch.standIn());
    // Asked before the count, so that the message carries the exception's text, not just that no
    // plugin came.
    if (!watch.thrown().empty()) {
      error = source + ": the plugin's factory threw " + watch.thrown();
      return false;
    }
    // The count is the proof that the plugin was taken: with 3 before, it must be 4 now, and the
    // new one is at index 3.
    if (container->getPluginCount() != before + 1) {
      error = module.path.empty()
                  ? std::string("the application's factory of '") + module.name + "' returned no plugin"
                  : factoryMadeNoPlugin(module);
      return false;
    }
    stage = "queryInterface";
    IZorvRTCAvPlugin* const plugin = container->getPlugin(before);
    const HandlerCheck check = checkHandlers(module, *plugin);
    if (!check.faults.empty()) {
      // One fault is enough, as error holds a single line.
      error = check.faults.front();
      return false;
    }
    RegisteredPlugin entry;
    entry.name = module.name;
    entry.module = module.path;
    // Null when the plugin does not handle that path, which FilterState tests before choosing it.
    // Position casts the pointer back to the same interface when it calls.
    entry.handlers[kCapture] = plugin->queryInterface(kCaptureFrameHandlerId);
    entry.handlers[kRender] = plugin->queryInterface(kRenderFrameHandlerId);
    plugins.push_back(std::move(entry));
  } catch (...) {
    error = source + ": the plugin's " + stage + " threw " + describeCurrentException();
    return false;
  }
  return true;
}

void ProcessPlugins::close() {
  std::lock_guard<std::mutex> lock(mutex);
  // Must match a successful open; an extra call would take the count below zero.
  if (--opened == 0) {
    releaseManager();
  }
}

// Called with mutex held, from the last close or from a first open that failed.
void ProcessPlugins::releaseManager() {
  // No element is open, so no frame is in flight.
  enablePath(*manager, kCapture, false);
  enablePath(*manager, kRender, false);
  manager->release();
  delete manager;  // so that the factory builds a new manager for the next start
  manager = nullptr;
  // The engine and the position names outlive the manager, which was attached to the one and keeps
  // pointers into the other. The loaded modules and the application's names stay for the next
  // manager.
  engine.reset();
  plugins.clear();
  positionNames.clear();
  for (PathState& path : paths) {
    // A new manager begins without positions. With an old count left here, growList would think
    // they exist and add none.
    path.positions = 0;
    path.delivering = 0;
  }
}

// Takes the lock for outside callers. Code that already holds it uses findRegistered, since
// locking a std::mutex twice on one thread is undefined.
const RegisteredPlugin* ProcessPlugins::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex);
  return findRegistered(name);
}

const RegisteredPlugin* ProcessPlugins::findRegistered(const std::string& name) const {
  for (const RegisteredPlugin& plugin : plugins) {
    if (plugin.name == name) {
      return &plugin;
    }
  }
  return nullptr;
}

void ProcessPlugins::reserve(Path path, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex);
  growList(path, count);
}

// With 1 position and a count of 3, numbers 1 and 2 are added and named position 2 and position 3.
// The list does not shrink for an element with fewer plugins; callAt skips the rest.
void ProcessPlugins::growList(Path path, std::size_t count) {
  PathState& state = paths[path];
  if (state.positions >= count) {
    return;
  }
  // Close the path and wait for the frames under way: each takes one handler walk.
  state.open.store(false);
  while (state.inFlight.load() != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  enablePath(*manager, path, false);
  IZorvRTCAvPluginContainer* const container = manager->getPluginContainer();
  std::vector<IZorvRTCAvPlugin*> added;
  for (std::size_t at = state.positions; at < count; ++at) {
    positionNames.push_back(std::string("zorvskivfilter ") + kPathNames[path] + " position " +
                            std::to_string(at + 1));
    gMakingPath = path;
    gMakingAt = at;
    // The count before the call is the index of the position about to be added, by which it is
    // fetched again just below.
    const std::int32_t before = container->getPluginCount();
    manager->addPlugin(positionNames.back().c_str(), &makePosition);
    added.push_back(container->getPlugin(before));
  }
  const auto added_count = static_cast<std::int32_t>(added.size());
  if (path == kCapture) {
    // Only the new positions are passed, not those handed over by earlier calls.
    manager->setCapturePlugins(added.data(), added_count);
  } else {
    manager->setRenderPlugins(added.data(), added_count);
  }
  state.positions = count;
  // With no element delivering, the path stays disabled until setDelivering counts the first one.
  if (state.delivering > 0) {
    enablePath(*manager, path, true);
  }
  {
    // Stored under openMutex so that it cannot fall between a waiting frame's test of open and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> reopen(openMutex);
    state.open.store(true);
  }
  reopened.notify_all();
}

void ProcessPlugins::setDelivering(Path path, bool delivering) {
  std::lock_guard<std::mutex> lock(mutex);
  PathState& state = paths[path];
  state.delivering += delivering ? 1 : -1;
  // Acts only on the first and the last: 0 to 1 enables the path and 1 to 0 disables it, while 1
  // to 2 and 2 to 1 change only the count.
  if (state.delivering == (delivering ? 1 : 0)) {
    enablePath(*manager, path, delivering);
  }
}

void ProcessPlugins::deliver(Path path, void* frame, void* renderTime, FrameUnderWay& underWay) {
  PathState& state = paths[path];
  state.inFlight.fetch_add(1);
  while (!state.open.load()) {
    // Withdrawn before waiting: growList reopens the path only once inFlight is zero, so a waiting
    // frame that stayed counted would block both for good.
    state.inFlight.fetch_sub(1);
    std::unique_lock<std::mutex> wait(openMutex);
    reopened.wait(wait, [&state] { return state.open.load(); });
    wait.unlock();
    // Announced again and tested again by the loop, because another growList may have closed the
    // path since this thread woke.
    state.inFlight.fetch_add(1);
  }
  // acquire: pairs with the engine's registration, which the element's start ordered before this frame.
  IZorvRTCVideoFrameObserver* const observer = engine->source.observer.load(std::memory_order_acquire);
  tUnderWay = &underWay;
  if (path == kCapture) {
    observer->onCaptureVideoFrame(frame);
  } else {
    observer->onRenderVideoFrame(frame, renderTime);
  }
  // underWay belongs to the caller's stack, so its address must not remain here after the return.
  tUnderWay = nullptr;
  // Comes last: from here on growList may change the list that the observer has just walked.
  state.inFlight.fetch_sub(1);
}

}  // namespace zorv::skiv::gst
