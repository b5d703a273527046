// Sleeping on a word until another thread changes it: what the log's lock waits with.
#ifndef ZORV_SKIV_SRC_PLATFORM_WORDWAIT_H
#define ZORV_SKIV_SRC_PLATFORM_WORDWAIT_H

#include <atomic>

namespace zorv {
namespace skiv {
namespace platform {

// Returns once word may no longer be value: at once when it is not, else after a wake, or after a
// while. Callers test the word again.
void waitWhileWordIs(std::atomic<int>& word, int value) noexcept;

// Wakes one thread that waits on word, if any.
void wakeOneWaiter(std::atomic<int>& word) noexcept;

}  // namespace platform
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLATFORM_WORDWAIT_H
