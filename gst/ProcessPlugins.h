// What the zorvskivfilter elements of one process share: the one plugin manager, the engine object that
// hands their frames to its observer, the plugin modules they loaded and registered, and the handler
// list of each path, whose entries are positions that each element fills with plugins of its own.
#ifndef ZORV_SKIV_GST_PROCESSPLUGINS_H
#define ZORV_SKIV_GST_PROCESSPLUGINS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PluginModuleLoader.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"

namespace zorv::skiv::gst {

enum Path : int { kCapture = 0, kRender = 1, kPathCount = 2 };

// What one element's frames did in one plugin; written on the streaming thread, read by anyone.
// relaxed throughout: plain counters that publish nothing.
struct PluginStats {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> nanoseconds{0};
  std::atomic<std::uint64_t> throws{0};
  std::int64_t lastWarning = 0;  // monotonic µs of the last warning posted; streaming thread only
};

// A plugin that the application hands an element itself, by its name and factory.
struct ApplicationPlugin {
  std::string name;
  PluginFactory factory;
};

// A plugin that a module declared and the manager took.
struct RegisteredPlugin {
  std::string name;
  std::string module;  // the module's path, as an element named it; empty for the application's
  void* handlers[kPathCount] = {nullptr, nullptr};
};

// The plugins one element hands its frames to, in order, with its statistics for each. Never changed once
// published to the streaming thread; a new selection replaces it.
struct Selection {
  struct Entry {
    const RegisteredPlugin* plugin;
    void* handler;  // the plugin's handler for the element's path
    PluginStats* stats;
  };
  std::vector<Entry> entries;
};

// The frame under way on this thread: what the positions of the path's list hand it to, and the first
// plugin that threw on it.
struct FrameUnderWay {
  const Selection* selection = nullptr;
  int threwAt = -1;
  std::string threwText;
};

class ProcessPlugins {
 public:
  // The one of the process. Never destroyed: modules stay loaded until the process ends, and so does this.
  static ProcessPlugins& get();

  // An element leaves NULL with its modules: the first one builds the manager and attaches the engine;
  // each module not loaded yet is loaded, checked and registered. False, with one line in error, for a
  // module that cannot be used or a plugin that the manager refuses; the element is not open then.
  // fromModules gets the plugins of the element's modules, in order. The elements of a pipeline all
  // leave NULL before any starts streaming, so each may name the plugins of the others' modules.
  // applicationPlugins are plugins of the application's own, registered likewise before the modules.
  bool open(const std::vector<std::string>& modules, const std::vector<ApplicationPlugin>& applicationPlugins,
            std::vector<const RegisteredPlugin*>& fromModules, std::string& error);
  // An element, no longer streaming, goes back to NULL. After the last, the paths are disabled and the
  // manager released and deleted, so that the next open builds a new one.
  void close();

  // The plugin registered under name, or null.
  const RegisteredPlugin* find(const std::string& name) const;

  // Makes the path's list at least count positions long. Positions are added only while the path is
  // disabled and no frame of it is in flight: frames that arrive meanwhile wait for it.
  void reserve(Path path, std::size_t count);

  // Counts an element whose frames go to the path's handlers, or no longer do; the library's path is
  // enabled while at least one does.
  void setDelivering(Path path, bool delivering);

  // Streaming thread: hands one frame to the observer's path, which calls the positions of the list in
  // order; each position calls the plugin at its place in frame.selection. The frame is the library's
  // value for that path (a ZorvRTCVideoFrame, and for render the render time too).
  void deliver(Path path, void* frame, void* renderTime, FrameUnderWay& underWay);

 private:
  ProcessPlugins() = default;
  void growList(Path path, std::size_t count);  // with mutex held
  void releaseManager();
  const RegisteredPlugin* findRegistered(const std::string& name) const;      // with mutex held
  bool registerModule(const LoadedPluginModule& module, std::string& error);  // with mutex held
  // The registered plugin of the module, registering it first when it is new; null, with error, for a
  // name that another module registered or a plugin that the manager refused. With mutex held.
  const RegisteredPlugin* registeredPlugin(const LoadedPluginModule& module, std::string& error);

  struct Engine;
  struct PathState {
    std::atomic<int> inFlight{0};  // seq_cst: pairs with open, so a closed path sees every frame in it
    std::atomic<bool> open{true};  // seq_cst: see inFlight
    std::size_t positions = 0;     // length of the library's list; guarded by mutex
    int delivering = 0;            // elements whose frames go to it; guarded by mutex
  };

  mutable std::mutex mutex;  // guards everything below but the paths' atomics; never taken per frame
  std::mutex openMutex;      // with reopened: frames that wait for a closed path
  std::condition_variable reopened;
  PathState paths[kPathCount];
  IZorvRTCAvPluginManager* manager = nullptr;
  std::unique_ptr<Engine> engine;
  int opened = 0;                          // elements between NULL and READY and back
  std::deque<LoadedPluginModule> modules;  // every module loaded, in order; stays loaded
  std::deque<std::string>
      applicationNames;                   // the names of the application's plugins, which the manager keeps
  std::deque<RegisteredPlugin> plugins;   // those the current manager holds, in order
  std::deque<std::string> positionNames;  // the list positions' names, which the manager keeps
};

}  // namespace zorv::skiv::gst

#endif  // ZORV_SKIV_GST_PROCESSPLUGINS_H
