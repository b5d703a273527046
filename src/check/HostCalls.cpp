// The checked library's watch over the host's own calls: one at a time, the factory's first one first,
// and none that has no meaning after release.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "check/Checks.h"
#include "rules/HandlerMayCall.h"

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
// How long a second host call waits for the first to name its thread.
constexpr std::chrono::milliseconds kNameWait{50};
thread_local int tHostDepth = 0;       // this thread's host calls under way, nested ones included
thread_local bool tHostOwner = false;  // this thread's outermost host call holds gHostLock

// The first factory call: its thread while it runs, then done for good.
std::atomic<std::int32_t> gFirstFactoryThread{0};
std::atomic<bool> gFirstFactoryCallDone{false};

}  // namespace

void adoptHostCalls() noexcept {
  ::new (&gHostLock) std::mutex();  // a lock that no thread of the child holds
  // The forking thread's own host call, when it forked inside one, goes on holding it.
  if (tHostOwner) {
    gHostLock.lock();
  }
  // relaxed: published by adoptForkedChild.
  gHostThread.store(tHostOwner ? callingThread() : 0, std::memory_order_relaxed);
  if (!tHostOwner) {
    gHostOperation.store(nullptr, std::memory_order_relaxed);
  }
}

HostCall::HostCall(const char* operation) noexcept {
  adoptForkedChild();
  if (walkingOnThisThread()) {
    // Plugin code on a frame thread: the library refuses or puts off what would change the walk, and
    // this names the calls that nothing stops, by the table of what a handler may call.
    for (const HandlerCallRule& rule : kHandlerCallRules) {
      if (rule.rule == FromAHandler::kUnguarded && std::strcmp(rule.operation, operation) == 0) {
        report(Breach::CallFromHandler, operation, kHandlerCallsRule, "%s on thread %d from a frame handler",
               operation, callingThread());
      }
    }
    return;
  }
  counted = true;
  if (tHostDepth++ > 0) {
    return;  // plugin code under this thread's own host call
  }
  owner = gHostLock.try_lock();
  if (!owner) {
    // The other call stores its thread just after it took the lock: a moment's wait names it.
    std::int32_t other = 0;
    const std::chrono::steady_clock::time_point named = std::chrono::steady_clock::now() + kNameWait;
    while ((other = gHostThread.load(std::memory_order_relaxed)) == 0 &&  // relaxed: names only
           std::chrono::steady_clock::now() < named) {
      std::this_thread::yield();
    }
    const char* const running = gHostOperation.load(std::memory_order_relaxed);
    report(Breach::TwoHostCalls, operation, kTwoHostCallsRule, "%s on thread %d while %s runs on thread %d",
           operation, callingThread(), running != nullptr ? running : "another host call", other);
    // Then goes on regardless: a host may wait for itself. Polled rather than a timed lock, whose wait
    // ThreadSanitizer does not see.
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kWait;
    while (!(owner = gHostLock.try_lock()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (owner) {
    tHostOwner = true;
    gHostOperation.store(operation, std::memory_order_relaxed);  // relaxed: names only; the lock orders calls
    gHostThread.store(callingThread(), std::memory_order_relaxed);
  }
}

HostCall::~HostCall() {
  if (!counted) {
    return;
  }
  --tHostDepth;
  if (owner) {
    tHostOwner = false;
    gHostThread.store(0, std::memory_order_relaxed);  // relaxed: names only
    gHostOperation.store(nullptr, std::memory_order_relaxed);
    gHostLock.unlock();
  }
}

FactoryCall::FactoryCall() noexcept {
  // acquire: a call after the first one completed sees what the first one built.
  if (gFirstFactoryCallDone.load(std::memory_order_acquire)) {
    return;
  }
  const std::int32_t thread = callingThread();
  std::int32_t other = 0;
  // relaxed: the mark only tells the first call's thread; the factory's own lock orders the building.
  if (gFirstFactoryThread.compare_exchange_strong(other, thread, std::memory_order_relaxed)) {
    first = true;
    return;
  }
  if (other != thread) {
    report(Breach::ConcurrentFactoryCalls, "createZorvRtcAvPluginManager", kFactoryRule,
           "createZorvRtcAvPluginManager on thread %d while the first call runs on thread %d", thread, other);
  }
}

FactoryCall::~FactoryCall() {
  if (first) {
    gFirstFactoryCallDone.store(true, std::memory_order_release);  // release: pairs with the load above
  }
}

namespace {
// The container that the host deleted itself, until its owner learns of it.
std::atomic<const void*> gDeletedByHost{nullptr};
}  // namespace

void containerDeleted(const void* container) noexcept {
  if (tHostDepth != 0 || walkingOnThisThread()) {
    return;  // its owner's deletion, within a call of the library's
  }
  gDeletedByHost.store(container, std::memory_order_relaxed);  // relaxed: host calls, one at a time
  report(Breach::ContainerDeletedByHost, "the container's deletion", kContainerRule,
         "the host deleted the container that getPluginContainer returned, on thread %d: the manager will "
         "not delete it again; its plugins are gone",
         callingThread());
}

bool deletedByHost(const void* container) noexcept {
  const void* expected = container;
  // relaxed: host calls, one at a time.
  return container != nullptr &&
         gDeletedByHost.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

void callAfterRelease(const char* operation) noexcept {
  if (tHostDepth <= 1 && !walkingOnThisThread()) {
    report(Breach::CallAfterRelease, operation, kAfterReleaseRule, "%s on thread %d after release", operation,
           callingThread());
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
