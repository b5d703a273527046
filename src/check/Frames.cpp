// The checked library's watch over the frames: the engine observer that stands in for the library's
// own, the frames in flight that a teardown waits for, and the walks that a change of a list or of the
// plugins waits for.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "check/Checks.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace check {
namespace {

// Frames in flight: a slot per frame call under way, for naming its thread, and the counts that
// teardowns and pauses wait on. There is one manager, and so one live observer, per process.
struct FrameSlot {
  std::atomic<std::int32_t> thread{0};  // 0 while free
  std::atomic<const char*> call{nullptr};
  std::atomic<int> walking{-1};  // the path whose handlers it walks, -1 while it walks none
};
constexpr int kSlots = 64;
constexpr int kUncounted = kSlots;                    // a frame in flight that found no free slot
constexpr unsigned kPathsWithHandlers = 0x80000000u;  // a pause's paths: those whose lists are not empty
FrameSlot gSlots[kSlots];
std::atomic<int> gInFlight{0};           // frame calls in the live observer
std::atomic<int> gTeardowns{0};          // releases and deletions under way
std::atomic<int> gWalking[2] = {};       // per path: walks of its handlers under way
std::atomic<int> gPauses[2] = {};        // per path: list changes and plugin teardowns under way
std::atomic<bool> gHasHandlers[2] = {};  // per path: its list is not empty
std::atomic<bool> gStale[2] = {};        // per path: its list holds handlers of destroyed plugins
// This thread's share of each count above, and the id its slots carry: a forked child starts its counts
// from these, since the thread that forked is the only one it has.
thread_local int tFramesHere = 0;           // frame calls in flight on this thread
thread_local int tSlotHere = -1;            // the slot of this thread's innermost frame call
thread_local int tTeardownsHere = 0;        // teardowns under way on this thread
thread_local int tWalksHere[2] = {};        // per path: walks under way on this thread
thread_local int tPausesHere[2] = {};       // per path: pauses under way on this thread
thread_local std::int32_t tSlotThread = 0;  // the id this thread's slots carry

// What the frames that a teardown or a pause drops are told: the operation at work, its thread and rule.
struct DropCause {
  std::atomic<const char*> operation{nullptr};
  std::atomic<std::int32_t> thread{0};
  std::atomic<const char*> rule{nullptr};
};
DropCause gTeardownCause;
DropCause gPauseCause;

// The first frame in flight on another thread than this one, of the paths in mask (a bit per path)
// when walks is true, else of any path, for naming it.
void frameInFlight(bool walks, unsigned mask, std::int32_t& thread, const char*& call) noexcept {
  const std::int32_t here = callingThread();
  thread = 0;
  call = nullptr;
  for (int i = 0; i < kSlots && thread == 0; ++i) {
    const std::int32_t found = gSlots[i].thread.load(std::memory_order_relaxed);  // relaxed: names only
    const int path = gSlots[i].walking.load(std::memory_order_relaxed);
    if (found != 0 && found != here && (!walks || (path >= 0 && (mask & (1u << path)) != 0))) {
      thread = found;
      call = gSlots[i].call.load(std::memory_order_relaxed);
    }
  }
}

// Names what a teardown or a pause found in flight on another thread.
void namedInFlight(const char* rule, const char* operation, std::int32_t other, const char* call) noexcept {
  if (other == 0 || call == nullptr) {
    report(Breach::TeardownUnderFrame, operation, rule, "%s on thread %d while a frame call is in flight",
           operation, callingThread());
  } else {
    report(Breach::TeardownUnderFrame, operation, rule, "%s on thread %d while %s runs on thread %d",
           operation, callingThread(), call, other);
  }
}

void setCause(DropCause& cause, const char* operation, const char* rule) noexcept {
  // relaxed: names only.
  cause.operation.store(operation, std::memory_order_relaxed);
  cause.rule.store(rule, std::memory_order_relaxed);
  cause.thread.store(callingThread(), std::memory_order_relaxed);
}

// Names a frame that arrives while a teardown or a pause runs, which drops it.
void dropped(const DropCause& cause, const char* call, const char* fate) noexcept {
  const char* const operation = cause.operation.load(std::memory_order_relaxed);  // relaxed: names only
  const char* const rule = cause.rule.load(std::memory_order_relaxed);
  report(Breach::FrameDuringTeardown, call, rule != nullptr ? rule : kReleaseRule,
         "%s on thread %d arrived while %s runs on thread %d: %s", call, callingThread(),
         operation != nullptr ? operation : "a teardown", cause.thread.load(std::memory_order_relaxed), fate);
}

// Waits, boundedly, until counter reads at most floor. False when the wait ended first.
bool drain(const std::atomic<int>& counter, int floor) noexcept {
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kWait;
  // seq_cst: pairs with the frames' seq_cst decrement, after which the frame touches nothing.
  while (counter.load(std::memory_order_seq_cst) > floor) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One call from the engine into an engine observer, counted as in flight for its length. It reaches the
// observer only while that lives and no release or deletion is under way; otherwise it is named and
// dropped.
class FrameEntry {
 public:
  FrameEntry(const char* frameCall, const std::atomic<IZorvRTCVideoFrameObserver*>& live,
             const std::atomic<bool>& deleted) noexcept
      : call(frameCall) {
    adoptForkedChild();
    // seq_cst, with the teardown's seq_cst increment and load: either the teardown sees this frame in
    // flight and waits for it, or this frame sees the teardown and stays out.
    gInFlight.fetch_add(1, std::memory_order_seq_cst);
    if (gTeardowns.load(std::memory_order_seq_cst) != 0 && tTeardownsHere == 0) {
      gInFlight.fetch_sub(1, std::memory_order_seq_cst);
      dropped(gTeardownCause, call, "dropped");
      return;
    }
    // acquire: the observer is seen built; it stays alive while this frame is counted in flight.
    IZorvRTCVideoFrameObserver* const observer = live.load(std::memory_order_acquire);
    if (observer == nullptr) {
      gInFlight.fetch_sub(1, std::memory_order_seq_cst);
      report(Breach::FrameAfterRelease, call, kReleaseRule,
             "%s on thread %d reached the observer after the manager %s it: dropped", call, callingThread(),
             deleted.load(std::memory_order_relaxed) ? "deleted" : "released");  // relaxed: a name only
      return;
    }
    const std::int32_t thread = callingThread();
    tSlotThread = thread;
    for (int i = 0; i < kSlots; ++i) {
      std::int32_t free = 0;
      // relaxed: the slot only names a thread; the counts are what teardowns wait on.
      if (gSlots[i].thread.compare_exchange_strong(free, thread, std::memory_order_relaxed)) {
        gSlots[i].call.store(call, std::memory_order_relaxed);
        gSlots[i].walking.store(-1, std::memory_order_relaxed);
        slot = i;
        break;
      }
    }
    outerSlot = tSlotHere;
    tSlotHere = slot;
    ++tFramesHere;
    target = observer;
  }
  ~FrameEntry() {
    if (target == nullptr) {
      return;
    }
    --tFramesHere;
    tSlotHere = outerSlot;
    if (slot < kSlots) {
      gSlots[slot].call.store(nullptr, std::memory_order_relaxed);  // relaxed: names only
      gSlots[slot].thread.store(0, std::memory_order_relaxed);
    }
    // seq_cst: a teardown that reads the count here sees everything the frame did before it.
    gInFlight.fetch_sub(1, std::memory_order_seq_cst);
  }
  FrameEntry(const FrameEntry&) = delete;
  FrameEntry& operator=(const FrameEntry&) = delete;

  IZorvRTCVideoFrameObserver* target = nullptr;  // the live observer; null when the call is dropped

 private:
  const char* call;
  int slot = kUncounted;
  int outerSlot = -1;
};

// What the engine holds in place of the library's observer, for the rest of the process.
class EngineObserver final : public IZorvRTCVideoFrameObserver {
 public:
  explicit EngineObserver(IZorvRTCVideoFrameObserver* observed) : live(observed) {}

  bool onCaptureVideoFrame(void* frame) override {
    const FrameEntry entry("onCaptureVideoFrame", live, deleted);
    return entry.target != nullptr && entry.target->onCaptureVideoFrame(frame);
  }
  bool onRenderVideoFrame(void* first, void* second) override {
    const FrameEntry entry("onRenderVideoFrame", live, deleted);
    return entry.target != nullptr && entry.target->onRenderVideoFrame(first, second);
  }
  bool queryFlagA() override {
    const FrameEntry entry("queryFlagA", live, deleted);
    return entry.target == nullptr || entry.target->queryFlagA();
  }
  bool queryFlagB() override {
    const FrameEntry entry("queryFlagB", live, deleted);
    return entry.target == nullptr || entry.target->queryFlagB();
  }

  // The observer while the manager holds it, then null. Stored with release, loaded with acquire.
  std::atomic<IZorvRTCVideoFrameObserver*> live;
  std::atomic<bool> deleted{false};  // gone with the manager's deletion rather than with release
  EngineObserver* next = nullptr;    // the one made before: all stay reachable, so no leak check names them
};

// Every engine observer made, newest first; never freed. Only host calls, which the host makes one at a
// time, add to it or change gLive.
std::atomic<EngineObserver*> gEngineObservers{nullptr};
// The engine observer of the manager's live observer, or null: attach and teardown reach it directly,
// however many managers came and went before.
std::atomic<EngineObserver*> gLive{nullptr};

// The parts that teardowns kept alive, which are never destroyed: reachable from here.
constexpr int kKeptAlive = 32;
const void* gKeptAlive[kKeptAlive][2] = {};
std::atomic<int> gKeptAliveCount{0};

// The paths' lists belong to a new observer, or to none.
void forgetLists() noexcept {
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    gHasHandlers[path].store(false, std::memory_order_relaxed);  // relaxed: read by host calls
    gStale[path].store(false, std::memory_order_relaxed);        // relaxed: as gHasHandlers
  }
}

}  // namespace

bool walkingOnThisThread() noexcept {
  return tWalksHere[kCapturePath] + tWalksHere[kRenderPath] != 0;
}

void adoptFrames() noexcept {
  // relaxed: published by adoptForkedChild. The forking thread's own frames, walks, pauses and teardowns
  // go on in the child, and end there: the counts start from them.
  gInFlight.store(tFramesHere, std::memory_order_relaxed);
  gTeardowns.store(tTeardownsHere, std::memory_order_relaxed);
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    gWalking[path].store(tWalksHere[path], std::memory_order_relaxed);
    gPauses[path].store(tPausesHere[path], std::memory_order_relaxed);
  }
  const std::int32_t thread = callingThread();
  for (FrameSlot& slot : gSlots) {
    const bool own = tSlotThread != 0 && slot.thread.load(std::memory_order_relaxed) == tSlotThread;
    slot.thread.store(own ? thread : 0, std::memory_order_relaxed);
  }
  tSlotThread = thread;
}

IZorvRTCVideoFrameObserver* engineObserver(IZorvRTCVideoFrameObserver* observer) {
  // acquire: the live one is seen built.
  EngineObserver* const current = gLive.load(std::memory_order_acquire);
  if (current != nullptr && current->live.load(std::memory_order_relaxed) == observer) {
    report(Breach::SecondAttach, "attachToEngine", kAttachRule,
           "attachToEngine on thread %d registered the observer once more", callingThread());
    return current;  // attached again: the same one
  }
  EngineObserver* const made = new EngineObserver(observer);
  made->next = gEngineObservers.load(std::memory_order_relaxed);  // relaxed: host calls only
  // release: publishes the built engine observer to the lookup above.
  gEngineObservers.store(made, std::memory_order_release);
  gLive.store(made, std::memory_order_release);
  return made;
}

void handlerAdded(int path, const void* plugin, std::size_t size) noexcept {
  gHasHandlers[path].store(true, std::memory_order_relaxed);  // relaxed: as in forgetLists
  nameHandler(path, plugin, size);
}

FrameWalkCount::FrameWalkCount(int walkedPath) noexcept : path(walkedPath) {
  const char* const call = path == kCapturePath ? "onCaptureVideoFrame" : "onRenderVideoFrame";
  // seq_cst, with the pause's seq_cst increment and load: either the pause sees this walk and waits for
  // it, or this walk sees the pause and stays out.
  gWalking[path].fetch_add(1, std::memory_order_seq_cst);
  if (gPauses[path].load(std::memory_order_seq_cst) != 0) {
    gWalking[path].fetch_sub(1, std::memory_order_seq_cst);
    dropped(gPauseCause, call, "its handlers were not called");
    return;
  }
  // relaxed: set by the host's clearPlugins, which the pause above ordered before this walk.
  if (gStale[path].load(std::memory_order_relaxed)) {
    gWalking[path].fetch_sub(1, std::memory_order_seq_cst);
    report(Breach::FrameForDestroyedPlugins, call, kPluginsRule,
           "%s on thread %d found the %s path enabled with handlers of plugins that clearPlugins destroyed: "
           "its handlers were not called",
           call, callingThread(), path == kCapturePath ? "capture" : "render");
    return;
  }
  if (tSlotHere >= 0 && tSlotHere < kSlots) {
    gSlots[tSlotHere].walking.store(path, std::memory_order_relaxed);  // relaxed: names only
  }
  ++tWalksHere[path];
  counted = true;
}

FrameWalkCount::~FrameWalkCount() {
  if (counted) {
    --tWalksHere[path];
    if (tSlotHere >= 0 && tSlotHere < kSlots) {
      gSlots[tSlotHere].walking.store(-1, std::memory_order_relaxed);  // relaxed: names only
    }
    gWalking[path].fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: see drain
  }
}

Teardown::Teardown(const char* teardown, const IZorvRTCVideoFrameObserver* observer, bool deleted) noexcept
    : operation(teardown) {
  adoptForkedChild();
  counted = true;
  ++tTeardownsHere;
  setCause(gTeardownCause, operation, kReleaseRule);
  // seq_cst: pairs with the frame entry's increment and load (see there).
  gTeardowns.fetch_add(1, std::memory_order_seq_cst);
  // A handler that deletes the manager has its own frame in flight: only other threads' frames count.
  const int own = tFramesHere;
  if (gInFlight.load(std::memory_order_seq_cst) > own) {
    std::int32_t other = 0;
    const char* call = nullptr;
    frameInFlight(false, 0, other, call);
    namedInFlight(kReleaseRule, operation, other, call);
    // From a handler, waiting could wait for a frame that waits for this one.
    drained = own == 0 && drain(gInFlight, 0);
  }
  // From now on the engine's calls are named and dropped, whether or not the observer is destroyed.
  EngineObserver* const current = gLive.load(std::memory_order_acquire);  // acquire: seen built
  if (observer != nullptr && current != nullptr &&
      current->live.load(std::memory_order_relaxed) == observer) {
    current->deleted.store(deleted, std::memory_order_relaxed);  // relaxed: published by the store below
    // release: pairs with the frame entry's acquire.
    current->live.store(nullptr, std::memory_order_release);
    gLive.store(nullptr, std::memory_order_relaxed);  // relaxed: host calls only
  }
  if (observer != nullptr) {
    forgetLists();
  }
  writeCounts();  // while the log is still open: release closes it
}

void Teardown::keptAlive(const void* observer, const void* container) const noexcept {
  const int slot = gKeptAliveCount.fetch_add(1, std::memory_order_relaxed);  // relaxed: a slot's number
  if (slot < kKeptAlive) {
    gKeptAlive[slot][0] = observer;
    gKeptAlive[slot][1] = container;
  }
  const char* const parts = observer != nullptr && container != nullptr ? "the observer and the plugins"
                            : observer                                  ? "the observer"
                                                                        : "the plugins";
  if (tFramesHere == 0) {
    report(Breach::TeardownUnderFrame, operation, kReleaseRule,
           "%s on thread %d waited %lld s for the frames in flight, then kept %s alive, never destroyed",
           operation, callingThread(), static_cast<long long>(kWait.count()), parts);
  } else {
    report(Breach::TeardownUnderFrame, operation, kReleaseRule,
           "%s on thread %d, from a frame handler, kept %s alive while other frames are in flight", operation,
           callingThread(), parts);
  }
  writeCounts();
}

Teardown::~Teardown() {
  if (counted) {
    --tTeardownsHere;
    gTeardowns.fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: as its increment
  }
}

WalkPause WalkPause::listChange(const char* operation, int path, const std::atomic<bool>& enabled) noexcept {
  // relaxed: the flag is only named; the host alone changes it, and it makes this call.
  const bool on = enabled.load(std::memory_order_relaxed);
  return WalkPause(operation, kListRule, 1u << path,
                   on ? (path == kCapturePath ? "capture" : "render") : nullptr);
}

WalkPause WalkPause::pluginTeardown(const char* operation) noexcept {
  return WalkPause(operation, kPluginsRule, kPathsWithHandlers, nullptr);
}

WalkPause::WalkPause(const char* operation, const char* rule, unsigned paths,
                     const char* enabledPath) noexcept {
  adoptForkedChild();
  if (walkingOnThisThread() || tTeardownsHere != 0) {
    return;  // from a handler, which the library refuses; or within a teardown, which has waited
  }
  if (enabledPath != nullptr) {
    report(Breach::ListChangedUnderFrames, operation, kListRule,
           "%s on thread %d while the %s path is enabled", operation, callingThread(), enabledPath);
  }
  const bool plugins = (paths & kPathsWithHandlers) != 0;
  if (plugins) {
    paths = 0;
    for (int path = kCapturePath; path <= kRenderPath; ++path) {
      // relaxed: set by host calls, which the host orders before this one.
      paths |= gHasHandlers[path].load(std::memory_order_relaxed) ? 1u << path : 0u;
    }
  }
  setCause(gPauseCause, operation, rule);
  bool walking = false;
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    if ((paths & (1u << path)) != 0) {
      ++tPausesHere[path];
      // seq_cst: pairs with the walk's increment and load (FrameWalkCount).
      gPauses[path].fetch_add(1, std::memory_order_seq_cst);
      walking = walking || gWalking[path].load(std::memory_order_seq_cst) != 0;
    }
  }
  paused = paths;
  if (walking) {
    std::int32_t other = 0;
    const char* call = nullptr;
    frameInFlight(true, paths, other, call);
    namedInFlight(rule, operation, other, call);
    for (int path = kCapturePath; path <= kRenderPath && drained; ++path) {
      if ((paths & (1u << path)) != 0) {
        drained = drain(gWalking[path], 0);
      }
    }
    if (!drained) {
      report(Breach::TeardownUnderFrame, operation, rule,
             "%s on thread %d waited %lld s for the frames in flight, then was not made", operation,
             callingThread(), static_cast<long long>(kWait.count()));
    }
  }
  if (plugins && drained) {
    // The plugins go: the handlers that the lists still hold must not be called again.
    for (int path = kCapturePath; path <= kRenderPath; ++path) {
      if ((paths & (1u << path)) != 0) {
        gStale[path].store(true, std::memory_order_relaxed);  // relaxed: the pause orders it
      }
    }
  }
}

WalkPause::~WalkPause() {
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    if ((paused & (1u << path)) != 0) {
      --tPausesHere[path];
      gPauses[path].fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: as its increment
    }
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
