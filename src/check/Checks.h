// The checked library's watch over the host's duties: what each hook of HostChecks.h does. Compiled only
// into the checked library.
#ifndef ZORV_SKIV_SRC_CHECK_CHECKS_H
#define ZORV_SKIV_SRC_CHECK_CHECKS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {
namespace check {

// The breaches that the checked library names, each with a record and a line on stderr of its own.
enum class Breach {
  FrameAfterRelease,
  TeardownUnderFrame,
  FrameDuringTeardown,
  TwoHostCalls,
  ConcurrentFactoryCalls,
  ListChangedUnderFrames,
  SlowHandler,
  CallAfterRelease,
};

// The host's duties that the hooks name, as the lines of the breaches quote them.
extern const char kListRule[];     // a list changes only while its path is disabled, no frame in flight
extern const char kPluginsRule[];  // plugins destroyed only while none of their handlers can be called

// Names one breach: "<what happened> (rule: <rule>); seen <n> times", as a record with the tag
// "rtc plugin check" and as one line on stderr. A breach that repeats is named at its 1st, 2nd, 4th,
// 8th... time, so that a stream of frames cannot flood either. Never throws.
void report(Breach breach, const char* rule, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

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

// The two frame paths, as indexes.
constexpr int kCapturePath = 0;
constexpr int kRenderPath = 1;

// The observer that the engine is given in place of observer: it forwards each frame call while the
// observer lives, and answers the calls that still come after the manager let go of it, naming them.
// It is never destroyed: the engine may hold it for the rest of the process.
IZorvRTCVideoFrameObserver* engineObserver(IZorvRTCVideoFrameObserver* observer);
// The manager lets go of observer, released or deleted: frame calls that reach its engine observer from
// now on are named.
void observerGone(const IZorvRTCVideoFrameObserver* observer, bool deleted) noexcept;

// The handler list of path now has size entries: a pause of the plugins waits only for the walks of
// paths that have handlers to call.
void listSize(int path, std::size_t size) noexcept;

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

// Release or the manager's deletion, which destroy the observer. While it lasts, frames that arrive are
// dropped; frames already in flight on other threads are named, and waited for, boundedly.
class Teardown {
 public:
  explicit Teardown(const char* operation) noexcept;
  ~Teardown();
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;

  // False when frames were still in flight when the wait ended: then nothing may be destroyed.
  bool mayProceed() const noexcept { return drained; }

 private:
  bool counted = false;
  bool drained = true;
};

// A host operation that changes what the walks of some paths read: a handler list, or the plugins
// themselves. While it lasts, walks of those paths are not admitted; walks already under way are named
// with their threads, and waited for, boundedly. Inside a release or a deletion, which has waited for
// every frame already, it does nothing.
class WalkPause {
 public:
  // paths: a bit per path index, or kPathsWithHandlers. enabledPath: the name of an enabled path whose
  // list changes, or null.
  WalkPause(const char* operation, const char* rule, unsigned paths, const char* enabledPath) noexcept;
  ~WalkPause();
  WalkPause(const WalkPause&) = delete;
  WalkPause& operator=(const WalkPause&) = delete;

  // False when walks were still under way when the wait ended: then the change may not be made.
  bool mayProceed() const noexcept { return drained; }

 private:
  unsigned paused = 0;
  bool drained = true;
};
constexpr unsigned kPathsWithHandlers = 0x80000000u;

}  // namespace check
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_CHECK_CHECKS_H
