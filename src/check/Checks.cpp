#include "check/Checks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/Platform.h"
#include "plugin/FrameWalk.h"
#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"
#include "zorv_skiv/PluginLog.h"

// The checker's own records, with a tag of their own so that readers tell them from the library's.
#define ZORV_SKIV_CHECK_RECORD(...) PluginLog("rtc plugin check", __FILE__, __LINE__, __VA_ARGS__)

namespace zorv {
namespace skiv {
namespace check {

const char kListRule[] =
    "a handler list changes only while its path is disabled and none of its frames is in flight";
const char kPluginsRule[] = "plugins are destroyed only while none of their handlers can still be called";

namespace {

constexpr const char* kBreachNames[] = {
    "a frame after release",    "teardown under a frame in flight", "two host calls at once",
    "concurrent factory calls", "a list changed under frames",      "a slow handler",
    "a call after release",
};
constexpr std::size_t kBreachKinds = sizeof kBreachNames / sizeof kBreachNames[0];

// relaxed: a count orders nothing; each breach reads only its own.
std::atomic<std::uint64_t> gSeen[kBreachKinds] = {};

constexpr char kTwoHostCallsRule[] = "the host calls the library one call at a time";
constexpr char kFactoryRule[] = "the first factory call completes before any other";
constexpr char kAfterReleaseRule[] =
    "after release the host calls only release, getPluginContainer, reservedOperation, setHostValue and "
    "the factory";
constexpr char kReleaseRule[] = "release comes only after the engine has stopped calling the observer";
constexpr char kBudgetRule[] = "a frame handler returns within the frame budget";

// How long a teardown waits for the frames in flight before it gives up and destroys nothing.
constexpr std::chrono::seconds kTeardownWait{2};

std::int32_t self() noexcept {
  return platform::currentThreadId();
}

// ---------------------------------------------------------------------------------------------------
// Host calls. The mark names the thread in a host call, 0 when none; the operation is its name.

std::atomic<std::int32_t> gHostThread{0};
std::atomic<const char*> gHostOperation{nullptr};
thread_local int tHostDepth = 0;  // this thread's host calls under way, nested ones included

// ---------------------------------------------------------------------------------------------------
// The first factory call: its thread while it runs, then done for good.

std::atomic<std::int32_t> gFirstFactoryThread{0};
std::atomic<bool> gFirstFactoryCallDone{false};

// ---------------------------------------------------------------------------------------------------
// Frames in flight, process-wide: a slot per frame call under way, for naming its thread, and a count
// that teardowns wait on. There is one manager, and so one live observer, per process.

struct FrameSlot {
  std::atomic<std::int32_t> thread{0};  // 0 while free
  std::atomic<const char*> call{nullptr};
  std::atomic<int> path{0};
};
constexpr int kSlots = 64;
constexpr int kUncounted = kSlots;  // a frame in flight that found no free slot
FrameSlot gSlots[kSlots];
std::atomic<int> gInFlight{0};      // frame calls in the live observer
std::atomic<int> gTeardowns{0};     // releases and deletions under way
std::atomic<int> gWalking[2] = {};  // per path: frame calls that found it enabled
std::atomic<int> gPauses[2] = {};   // per path: list changes and plugin teardowns under way
// The last teardown or pause, for naming it to the frames that it drops.
std::atomic<std::int32_t> gTeardownThread{0};
std::atomic<const char*> gTeardownOperation{nullptr};

// The first frame in flight of the paths in mask (a bit per path; 3 for any), for naming it.
void frameInFlight(unsigned mask, std::int32_t& thread, const char*& call) noexcept {
  thread = 0;
  call = nullptr;
  for (int i = 0; i < kSlots && thread == 0; ++i) {
    // relaxed: names only.
    if ((mask & (1u << gSlots[i].path.load(std::memory_order_relaxed))) != 0) {
      thread = gSlots[i].thread.load(std::memory_order_relaxed);
      call = gSlots[i].call.load(std::memory_order_relaxed);
    }
  }
}

// Names the frame that a teardown found in flight: other is its thread, 0 when it had no slot yet.
void namedInFlight(const char* rule, const char* operation, std::int32_t thread, std::int32_t other,
                   const char* call) noexcept {
  if (other == 0 || call == nullptr) {
    report(Breach::TeardownUnderFrame, rule, "%s on thread %d while a frame call is in flight", operation,
           thread);
  } else {
    report(Breach::TeardownUnderFrame, rule, "%s on thread %d while %s runs on thread %d", operation, thread,
           call, other);
  }
}

// Names a frame that arrives while a teardown or a pause runs, which drops it.
void dropped(const char* rule, const char* call) noexcept {
  const char* const operation = gTeardownOperation.load(std::memory_order_relaxed);  // relaxed: names only
  report(Breach::TeardownUnderFrame, rule, "%s on thread %d arrived while %s runs on thread %d: dropped",
         call, self(), operation != nullptr ? operation : "a teardown",
         gTeardownThread.load(std::memory_order_relaxed));
}

// Waits, boundedly, until counter reads 0. False when the wait ended first.
bool drain(const std::atomic<int>& counter) noexcept {
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kTeardownWait;
  // seq_cst: pairs with the frames' seq_cst decrement, after which the frame touches nothing.
  while (counter.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The frame budget: ZORV_SKIV_CHECKED_FRAME_BUDGET_MS, whole milliseconds from 1 to 60000, else 33.

std::chrono::milliseconds readBudget() noexcept {
  const char* const text = std::getenv("ZORV_SKIV_CHECKED_FRAME_BUDGET_MS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 1 && value <= 60000) {
      return std::chrono::milliseconds(value);
    }
  }
  return std::chrono::milliseconds(33);
}

std::chrono::milliseconds budget() noexcept {
  static const std::chrono::milliseconds value = readBudget();  // read once, at the first handler call
  return value;
}

}  // namespace

void report(Breach breach, const char* rule, const char* format, ...) noexcept {
  const std::size_t kind = static_cast<std::size_t>(breach);
  const std::uint64_t seen = gSeen[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if ((seen & (seen - 1)) != 0) {
    return;  // named at the 1st, 2nd, 4th, 8th... time
  }
  char what[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(what, sizeof what, format, values);
  va_end(values);
  char text[1024];
  std::snprintf(text, sizeof text, "%s: %s (rule: %s); seen %llu time%s", kBreachNames[kind], what, rule,
                static_cast<unsigned long long>(seen), seen == 1 ? "" : "s");
  char line[1100];
  const int length = std::snprintf(line, sizeof line, "zorv_skiv checked: %s\n", text);
  if (length > 0) {
    platform::appendToFile(2, line,
                           static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
  }
  try {
    ZORV_SKIV_CHECK_RECORD("%s", text);
  } catch (const std::bad_alloc&) {  // the line on stderr has named it
  }
}

HostCall::HostCall(const char* operation) noexcept {
  if (tFrameWalk != nullptr) {
    return;  // plugin code on a frame thread, which the library's own rules judge
  }
  counted = true;
  if (tHostDepth++ > 0) {
    return;  // plugin code under this thread's own host call
  }
  const std::int32_t thread = self();
  std::int32_t other = 0;
  // acquire on failure: the other call's name, stored after its mark, is read after the mark.
  if (gHostThread.compare_exchange_strong(other, thread, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    gHostOperation.store(operation, std::memory_order_release);  // release: the name after the mark
    owner = true;
    return;
  }
  const char* const running = gHostOperation.load(std::memory_order_acquire);
  report(Breach::TwoHostCalls, kTwoHostCallsRule, "%s on thread %d while %s runs on thread %d", operation,
         thread, running != nullptr ? running : "another host call", other);
}

HostCall::~HostCall() {
  if (!counted) {
    return;
  }
  --tHostDepth;
  if (owner) {
    gHostOperation.store(nullptr, std::memory_order_relaxed);  // relaxed: the mark's store publishes it
    gHostThread.store(0, std::memory_order_release);  // release: this call's effects precede the next's
  }
}

FactoryCall::FactoryCall() noexcept {
  // acquire: a call after the first one completed sees what the first one built.
  if (gFirstFactoryCallDone.load(std::memory_order_acquire)) {
    return;
  }
  const std::int32_t thread = self();
  std::int32_t other = 0;
  // relaxed: the mark only tells the first call's thread; the factory's own lock orders the building.
  if (gFirstFactoryThread.compare_exchange_strong(other, thread, std::memory_order_relaxed)) {
    first = true;
    return;
  }
  if (other != thread) {
    report(Breach::ConcurrentFactoryCalls, kFactoryRule,
           "createZorvRtcAvPluginManager on thread %d while the first call runs on thread %d", thread, other);
  }
}

FactoryCall::~FactoryCall() {
  if (first) {
    gFirstFactoryCallDone.store(true, std::memory_order_release);  // release: pairs with the load above
  }
}

void callAfterRelease(const char* operation) noexcept {
  report(Breach::CallAfterRelease, kAfterReleaseRule, "%s on thread %d after release", operation, self());
}

namespace {

// One call from the engine into an engine observer, counted as in flight for its length. It reaches the
// observer only while that lives and no release or deletion is under way; otherwise it is named and
// dropped.
class FrameEntry {
 public:
  FrameEntry(const char* frameCall, int framePath,
             const std::atomic<IZorvRTCVideoFrameObserver*>& live) noexcept
      : call(frameCall) {
    // seq_cst, with the teardown's seq_cst increment and load: either the teardown sees this frame in
    // flight and waits for it, or this frame sees the teardown and stays out.
    gInFlight.fetch_add(1, std::memory_order_seq_cst);
    if (gTeardowns.load(std::memory_order_seq_cst) != 0) {
      gInFlight.fetch_sub(1, std::memory_order_seq_cst);
      dropped(kReleaseRule, call);
      return;
    }
    // acquire: the observer is seen built; it stays alive while this frame is counted in flight.
    IZorvRTCVideoFrameObserver* const observer = live.load(std::memory_order_acquire);
    if (observer == nullptr) {
      gInFlight.fetch_sub(1, std::memory_order_seq_cst);
      report(Breach::FrameAfterRelease, kReleaseRule,
             "%s on thread %d reached the observer after the manager released it: dropped", call, self());
      return;
    }
    const std::int32_t thread = self();
    slot = kUncounted;
    for (int i = 0; i < kSlots; ++i) {
      std::int32_t free = 0;
      // relaxed: the slot only names a thread; the count is what teardowns wait on.
      if (gSlots[i].thread.compare_exchange_strong(free, thread, std::memory_order_relaxed)) {
        gSlots[i].call.store(call, std::memory_order_relaxed);
        gSlots[i].path.store(framePath, std::memory_order_relaxed);
        slot = i;
        break;
      }
    }
    target = observer;
  }
  ~FrameEntry() {
    if (target == nullptr) {
      return;
    }
    if (slot < kSlots) {
      gSlots[slot].call.store(nullptr, std::memory_order_relaxed);  // relaxed: names only
      gSlots[slot].thread.store(0, std::memory_order_relaxed);
    }
    // seq_cst: a teardown that reads 0 here sees everything the frame did before it.
    gInFlight.fetch_sub(1, std::memory_order_seq_cst);
  }
  FrameEntry(const FrameEntry&) = delete;
  FrameEntry& operator=(const FrameEntry&) = delete;

  IZorvRTCVideoFrameObserver* target = nullptr;  // the live observer; null when the call is dropped

 private:
  const char* call;
  int slot = kUncounted;
};

// What the engine holds in place of the library's observer, for the rest of the process.
class EngineObserver final : public IZorvRTCVideoFrameObserver {
 public:
  explicit EngineObserver(IZorvRTCVideoFrameObserver* observed) : live(observed), observer(observed) {}

  bool onCaptureVideoFrame(void* frame) override {
    const FrameEntry entry("onCaptureVideoFrame", kCapturePath, live);
    return entry.target != nullptr && entry.target->onCaptureVideoFrame(frame);
  }
  bool onRenderVideoFrame(void* first, void* second) override {
    const FrameEntry entry("onRenderVideoFrame", kRenderPath, live);
    return entry.target != nullptr && entry.target->onRenderVideoFrame(first, second);
  }
  bool queryFlagA() override {
    const FrameEntry entry("queryFlagA", kCapturePath, live);
    return entry.target == nullptr || entry.target->queryFlagA();
  }
  bool queryFlagB() override {
    const FrameEntry entry("queryFlagB", kCapturePath, live);
    return entry.target == nullptr || entry.target->queryFlagB();
  }

  // The observer while the manager holds it, then null. Stored with release, loaded with acquire.
  std::atomic<IZorvRTCVideoFrameObserver*> live;
  const IZorvRTCVideoFrameObserver* const observer;  // the one it stands for, even once gone
  EngineObserver* next = nullptr;  // the one made before: all stay reachable, so no leak check names them
};

// Every engine observer made, newest first; never freed.
std::atomic<EngineObserver*> gEngineObservers{nullptr};

}  // namespace

IZorvRTCVideoFrameObserver* engineObserver(IZorvRTCVideoFrameObserver* observer) {
  // acquire: each one in the list is seen built.
  for (EngineObserver* made = gEngineObservers.load(std::memory_order_acquire); made != nullptr;
       made = made->next) {
    if (made->observer == observer && made->live.load(std::memory_order_relaxed) == observer) {
      return made;  // attached again: the same one
    }
  }
  EngineObserver* const made = new EngineObserver(observer);
  EngineObserver* newest = gEngineObservers.load(std::memory_order_relaxed);
  do {
    made->next = newest;
    // release: publishes the built engine observer to the lookups above.
  } while (!gEngineObservers.compare_exchange_weak(newest, made, std::memory_order_release,
                                                   std::memory_order_relaxed));
  return made;
}

void observerGone(const IZorvRTCVideoFrameObserver* observer) noexcept {
  for (EngineObserver* made = gEngineObservers.load(std::memory_order_acquire); made != nullptr;
       made = made->next) {
    if (made->observer == observer) {
      // release: pairs with the frame entry's acquire; the teardown has waited for the frames in flight.
      made->live.store(nullptr, std::memory_order_release);
    }
  }
}

FrameWalkCount::FrameWalkCount(const char* call, int framePath) noexcept : path(framePath) {
  // seq_cst, with the pause's seq_cst increment and load: either the pause sees this walk and waits for
  // it, or this walk sees the pause and stays out.
  gWalking[path].fetch_add(1, std::memory_order_seq_cst);
  if (gPauses[path].load(std::memory_order_seq_cst) != 0) {
    gWalking[path].fetch_sub(1, std::memory_order_seq_cst);
    dropped(kListRule, call);
    return;
  }
  counted = true;
}

FrameWalkCount::~FrameWalkCount() {
  if (counted) {
    gWalking[path].fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: see drain
  }
}

HandlerTimer::HandlerTimer(const char* pathName, unsigned position) noexcept
    : path(pathName), number(position), start(std::chrono::steady_clock::now()) {}

HandlerTimer::~HandlerTimer() {
  const std::chrono::steady_clock::duration took = std::chrono::steady_clock::now() - start;
  const std::chrono::milliseconds limit = budget();
  if (took > limit) {
    const double milliseconds = std::chrono::duration<double, std::milli>(took).count();
    report(Breach::SlowHandler, kBudgetRule,
           "%s handler #%u took %.1f ms on thread %d, over the frame budget of %lld ms", path, number,
           milliseconds, self(), static_cast<long long>(limit.count()));
  }
}

Teardown::Teardown(const char* operation) noexcept {
  if (tFrameWalk != nullptr) {
    return;  // called from a handler: its own walk is in flight, and the library's own rules apply
  }
  counted = true;
  const std::int32_t thread = self();
  gTeardownOperation.store(operation, std::memory_order_relaxed);  // relaxed: names only
  gTeardownThread.store(thread, std::memory_order_relaxed);
  // seq_cst: pairs with the frame entry's increment and load (see there).
  gTeardowns.fetch_add(1, std::memory_order_seq_cst);
  if (gInFlight.load(std::memory_order_seq_cst) == 0) {
    return;
  }
  std::int32_t other = 0;
  const char* call = nullptr;
  frameInFlight(3u, other, call);
  namedInFlight(kReleaseRule, operation, thread, other, call);
  drained = drain(gInFlight);
  if (!drained) {
    report(Breach::TeardownUnderFrame, kReleaseRule,
           "%s on thread %d waited %lld s for the frames in flight, then destroyed nothing", operation,
           thread, static_cast<long long>(kTeardownWait.count()));
  }
}

Teardown::~Teardown() {
  if (counted) {
    gTeardowns.fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: as its increment
  }
}

WalkPause::WalkPause(const char* operation, const char* rule, unsigned paths,
                     const char* enabledPath) noexcept {
  if (tFrameWalk != nullptr) {
    return;  // called from a handler, which the library refuses
  }
  const std::int32_t thread = self();
  if (enabledPath != nullptr) {
    report(Breach::ListChangedUnderFrames, kListRule, "%s on thread %d while the %s path is enabled",
           operation, thread, enabledPath);
  }
  gTeardownOperation.store(operation, std::memory_order_relaxed);  // relaxed: names only
  gTeardownThread.store(thread, std::memory_order_relaxed);
  bool walking = false;
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    if ((paths & (1u << path)) != 0) {
      // seq_cst: pairs with the walk's increment and load (FrameEntry::walks).
      gPauses[path].fetch_add(1, std::memory_order_seq_cst);
      walking = walking || gWalking[path].load(std::memory_order_seq_cst) != 0;
    }
  }
  paused = paths;
  if (!walking) {
    return;
  }
  std::int32_t other = 0;
  const char* call = nullptr;
  frameInFlight(paths, other, call);
  namedInFlight(rule, operation, thread, other, call);
  for (int path = kCapturePath; path <= kRenderPath && drained; ++path) {
    if ((paths & (1u << path)) != 0) {
      drained = drain(gWalking[path]);
    }
  }
  if (!drained) {
    report(Breach::TeardownUnderFrame, rule,
           "%s on thread %d waited %lld s for the frames in flight, then was not made", operation, thread,
           static_cast<long long>(kTeardownWait.count()));
  }
}

WalkPause::~WalkPause() {
  for (int path = kCapturePath; path <= kRenderPath; ++path) {
    if ((paused & (1u << path)) != 0) {
      gPauses[path].fetch_sub(1, std::memory_order_seq_cst);  // seq_cst: as its increment
    }
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
