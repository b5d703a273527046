// POSIX: a futex on Linux; elsewhere the waiter gives up its time slice and tests again.
#include "platform/WordWait.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <sched.h>
#endif

namespace zorv {
namespace skiv {
namespace platform {

#if defined(__linux__)

// The kernel compares the word with value itself, so a wake between the caller's test and the sleep is
// never lost. Private: the word is in this process's memory only.
void waitWhileWordIs(std::atomic<int>& word, int value) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeOneWaiter(std::atomic<int>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#else

void waitWhileWordIs(std::atomic<int>& word, int value) noexcept {
  if (word.load(std::memory_order_relaxed) == value) {  // relaxed: the caller tests it again
    ::sched_yield();
  }
}

void wakeOneWaiter(std::atomic<int>& /*word*/) noexcept {}

#endif

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
