// The checked library's watch over the host's own calls: one at a time, the factory's first one first,
// and none that has no meaning after release.
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "check/CheckInternals.h"
#include "check/Checks.h"
#include "plugin/FrameWalk.h"

namespace zorv {
namespace skiv {
namespace check {
namespace {

// Host calls: the thread of the outermost one under way, 0 when none, and its operation's name.
std::atomic<std::int32_t> gHostThread{0};
std::atomic<const char*> gHostOperation{nullptr};
// Held by the outermost host call under way: a second one waits for it, boundedly. Host threads only,
// never the frame path.
std::mutex gHostLock;
thread_local int tHostDepth = 0;  // this thread's host calls under way, nested ones included

// The first factory call: its thread while it runs, then done for good.
std::atomic<std::int32_t> gFirstFactoryThread{0};
std::atomic<bool> gFirstFactoryCallDone{false};

}  // namespace

void resetHostCalls() noexcept {
  ::new (&gHostLock) std::mutex();                  // a lock that no thread of the child holds
  gHostThread.store(0, std::memory_order_relaxed);  // relaxed: published by thisProcess
  gHostOperation.store(nullptr, std::memory_order_relaxed);
  tHostDepth = 0;
}

HostCall::HostCall(const char* operation) noexcept {
  thisProcess();
  if (tFrameWalk != nullptr) {
    return;  // plugin code on a frame thread, which the library's own rules judge
  }
  counted = true;
  if (tHostDepth++ > 0) {
    return;  // plugin code under this thread's own host call
  }
  owner = gHostLock.try_lock();
  if (!owner) {
    const std::int32_t other = gHostThread.load(std::memory_order_relaxed);  // relaxed: names only
    const char* const running = gHostOperation.load(std::memory_order_relaxed);
    report(Breach::TwoHostCalls, kTwoHostCallsRule, "%s on thread %d while %s runs on thread %d", operation,
           self(), running != nullptr ? running : "another host call", other);
    // Then goes on regardless: a host may wait for itself. Polled rather than a timed lock, whose wait
    // ThreadSanitizer does not see.
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kWait;
    while (!(owner = gHostLock.try_lock()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (owner) {
    gHostThread.store(self(), std::memory_order_relaxed);  // relaxed: names only; the lock orders calls
    gHostOperation.store(operation, std::memory_order_relaxed);
  }
}

HostCall::~HostCall() {
  if (!counted) {
    return;
  }
  --tHostDepth;
  if (owner) {
    gHostOperation.store(nullptr, std::memory_order_relaxed);  // relaxed: names only
    gHostThread.store(0, std::memory_order_relaxed);
    gHostLock.unlock();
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
  if (tHostDepth <= 1 && tFrameWalk == nullptr) {
    report(Breach::CallAfterRelease, kAfterReleaseRule, "%s on thread %d after release", operation, self());
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
