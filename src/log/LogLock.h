// The log's lock: the one lock of the log, held only while one record is written and while the file is
// opened or closed. Non-recursive.
#ifndef ZORV_SKIV_SRC_LOG_LOGLOCK_H
#define ZORV_SKIV_SRC_LOG_LOGLOCK_H

#include <atomic>

#include "platform/WordWait.h"

namespace zorv {
namespace skiv {

// A word that reads kFree, kHeld, or kHeldWithWaiters: taking it and giving it back without contention
// is one atomic instruction each, and a thread that has to wait sleeps until the holder wakes it.
class LogLock {
 public:
  void lock() {
    int expected = kFree;
    // acquire: what the last holder wrote under the lock is seen; relaxed on failure, which only retries.
    if (!word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      lockContended();
    }
  }
  void unlock() {
    // release: what was written under the lock is seen by the next holder.
    if (word.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) {
      platform::wakeOneWaiter(word);
    }
  }
  // Free again, in a new process in which no thread holds it or waits for it: a child may inherit it
  // held by a thread that the child does not have.
  void reset() { word.store(kFree, std::memory_order_relaxed); }  // relaxed: no other thread yet

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kHeldWithWaiters = 2;

  void lockContended() {
    // acquire: as in lock(). Marked as waited for, so that the holder's unlock wakes a waiter.
    while (word.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
      platform::waitWhileWordIs(word, kHeldWithWaiters);
    }
  }

  std::atomic<int> word{kFree};
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_LOGLOCK_H
