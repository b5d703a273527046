// The checked library's hooks in the plugin unit: guards and calls that watch the host's duties and name
// each breach. The checked library is the same sources built with ZORV_SKIV_CHECKED=1, which defines the
// hooks in check/. In the production library each hook is an empty inline that the compiler removes, so
// the code around it compiles as if it were not there. This is the one header of check/ that the rest of
// the library includes.
#ifndef ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H
#define ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {
namespace check {

// The two frame paths, as indexes.
constexpr int kCapturePath = 0;
constexpr int kRenderPath = 1;

#if defined(ZORV_SKIV_CHECKED) && ZORV_SKIV_CHECKED

// One host operation on the manager or the container. A second one from another thread while it runs
// is named with both threads, then waits, boundedly, for the first to return. Calls that plugin code
// makes on the thread of a host call, or from a frame walk, are not host calls of their own.
class HostCall {
 public:
  explicit HostCall(const char* operation) noexcept;
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  bool counted = false;  // a host call of this thread's, outermost or nested
  bool owner = false;    // the outermost one, which holds the host calls' lock
};

// One factory call: any call that arrives while the first has not completed is named.
class FactoryCall {
 public:
  FactoryCall() noexcept;
  ~FactoryCall();
  FactoryCall(const FactoryCall&) = delete;
  FactoryCall& operator=(const FactoryCall&) = delete;

 private:
  bool first = false;
};

// A host call that has no meaning after release. Not named when plugin code makes it, inside a host
// call of its thread (a plugin destructor during release, say): the library's own records say what
// became of it.
void callAfterRelease(const char* operation) noexcept;

// The observer that attachToEngine registers in place of observer: it forwards each frame call while
// the observer lives, and answers the calls that still come after the manager let go of it, naming them.
// It is never destroyed: the engine may hold it for the rest of the process. A second attach of the same
// observer is named: an engine that keeps a list would deliver each frame once per registration.
IZorvRTCVideoFrameObserver* engineObserver(IZorvRTCVideoFrameObserver* observer);

// Another copy of the library is loaded at path, as its record shows it: said on stderr too.
void otherCopyLoaded(const char* path) noexcept;

// At the start of the container's destructor: a deletion that comes from the host itself, outside every
// call of the library's, is named, and the container remembered as gone.
void containerDeleted(const void* container) noexcept;
// True, once, when the host deleted container itself: its owner then forgets it instead of deleting it
// a second time.
bool deletedByHost(const void* container) noexcept;

// The plugin registered under name, for naming its handlers; name is copied.
void pluginNamed(const void* plugin, const char* name) noexcept;
// plugin's handler is appended to path's list, which now has size entries.
void handlerAdded(int path, const void* plugin, std::size_t size) noexcept;

// One walk of path's handlers, counted for its length. Not admitted while a change of the path's list,
// or of the plugins, is under way: the frame is then named and goes on without its handlers.
class FrameWalkCount {
 public:
  explicit FrameWalkCount(int path) noexcept;
  ~FrameWalkCount();
  FrameWalkCount(const FrameWalkCount&) = delete;
  FrameWalkCount& operator=(const FrameWalkCount&) = delete;

  bool admitted() const noexcept { return counted; }

 private:
  int path;
  bool counted = false;
};

// The time of one handler call, named when it exceeds the frame budget.
class HandlerTimer {
 public:
  HandlerTimer(const char* path, unsigned number) noexcept;
  ~HandlerTimer();
  HandlerTimer(const HandlerTimer&) = delete;
  HandlerTimer& operator=(const HandlerTimer&) = delete;

 private:
  const char* path;
  unsigned number;
  std::chrono::steady_clock::time_point start;
};

// Release or the manager's deletion, which destroy observer. While it lasts, frames that arrive are
// dropped; frames already in flight on other threads are named, and waited for, boundedly. From then
// on the engine's calls of observer are named and dropped, whether or not it is destroyed.
class Teardown {
 public:
  Teardown(const char* operation, const IZorvRTCVideoFrameObserver* observer, bool deleted) noexcept;
  ~Teardown();
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;

  // When frames still ran in the parts at the end of the wait, lets go of both without destroying
  // them, and says so: the owner then finds them gone, as after a teardown.
  template <typename Observer, typename Container>
  void keepPartsAlive(std::unique_ptr<Observer>& observer, std::unique_ptr<Container>& container) const {
    if (!drained && (observer || container)) {
      keptAlive(observer.release(), container.release());
    }
  }

 private:
  // Keeps both reachable for the rest of the process, so that no leak check names them.
  void keptAlive(const void* observer, const void* container) const noexcept;

  const char* operation;
  bool counted = false;
  bool drained = true;
};

// A host operation that changes what the walks of some paths read: a handler list, or the plugins
// themselves. While it lasts, walks of those paths are not admitted; walks already under way are named
// with their threads, and waited for, boundedly. Inside a release or a deletion, which has waited for
// every frame already, it does nothing.
class WalkPause {
 public:
  // A change of path's handler list by operation; enabled is the path's flag, named when set.
  static WalkPause listChange(const char* operation, int path, const std::atomic<bool>& enabled) noexcept;
  // The host destroys the plugins while the observer lives: the walks of the paths with handlers.
  static WalkPause pluginTeardown(const char* operation) noexcept;
  ~WalkPause();
  WalkPause(const WalkPause&) = delete;
  WalkPause& operator=(const WalkPause&) = delete;

  // False when walks were still under way when the wait ended: then the change may not be made.
  bool mayProceed() const noexcept { return drained; }

 private:
  WalkPause(const char* operation, const char* rule, unsigned paths, const char* enabledPath) noexcept;

  unsigned paused = 0;
  bool drained = true;
};

#else  // the production library: every hook is an empty inline

class HostCall {
 public:
  explicit HostCall(const char* /*operation*/) noexcept {}
};

class FactoryCall {
 public:
  FactoryCall() noexcept {}
};

inline void callAfterRelease(const char* /*operation*/) noexcept {}

inline IZorvRTCVideoFrameObserver* engineObserver(IZorvRTCVideoFrameObserver* observer) {
  return observer;
}

inline void otherCopyLoaded(const char* /*path*/) noexcept {}

inline void containerDeleted(const void* /*container*/) noexcept {}

constexpr bool deletedByHost(const void* /*container*/) noexcept {
  return false;
}

inline void pluginNamed(const void* /*plugin*/, const char* /*name*/) noexcept {}

inline void handlerAdded(int /*path*/, const void* /*plugin*/, std::size_t /*size*/) noexcept {}

class FrameWalkCount {
 public:
  explicit FrameWalkCount(int /*path*/) noexcept {}
  constexpr bool admitted() const noexcept { return true; }
};

class HandlerTimer {
 public:
  HandlerTimer(const char* /*path*/, unsigned /*number*/) noexcept {}
};

class Teardown {
 public:
  Teardown(const char* /*operation*/, const IZorvRTCVideoFrameObserver* /*observer*/,
           bool /*deleted*/) noexcept {}
  template <typename Observer, typename Container>
  void keepPartsAlive(std::unique_ptr<Observer>& /*observer*/,
                      std::unique_ptr<Container>& /*container*/) const noexcept {}
};

class WalkPause {
 public:
  static WalkPause listChange(const char* /*operation*/, int /*path*/,
                              const std::atomic<bool>& /*enabled*/) noexcept {
    return WalkPause();
  }
  static WalkPause pluginTeardown(const char* /*operation*/) noexcept { return WalkPause(); }
  constexpr bool mayProceed() const noexcept { return true; }

 private:
  WalkPause() noexcept {}
};

#endif

}  // namespace check
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H
