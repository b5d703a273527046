// Windows: the waiter gives up its time slice and tests again.
#include <thread>

#include "platform/WordWait.h"

namespace zorv {
namespace skiv {
namespace platform {

void waitWhileWordIs(std::atomic<int>& word, int value) noexcept {
  if (word.load(std::memory_order_relaxed) == value) {  // relaxed: the caller tests it again
    std::this_thread::yield();
  }
}

void wakeOneWaiter(std::atomic<int>& /*word*/) noexcept {}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
