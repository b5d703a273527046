// What the checked library's units share among themselves: the rules they quote, the thread names, and
// the one hook that makes the checker's state this process's own. Compiled only into the checked
// library.
#ifndef ZORV_SKIV_SRC_CHECK_CHECKINTERNALS_H
#define ZORV_SKIV_SRC_CHECK_CHECKINTERNALS_H

#include <chrono>
#include <cstdint>

namespace zorv {
namespace skiv {
namespace check {

extern const char kReleaseRule[];
extern const char kTwoHostCallsRule[];
extern const char kFactoryRule[];
extern const char kAfterReleaseRule[];
extern const char kBudgetRule[];

// How long a teardown, a pause or a second host call waits before it gives up.
constexpr std::chrono::seconds kWait{2};

// The calling thread's id, as the records show it.
std::int32_t self() noexcept;

// Makes the checker's state this process's own, before any hook uses it: a forked child starts with
// none of its parent's frames, host calls or teardowns (see resetHostCalls, resetFrames).
void thisProcess() noexcept;

// The state of each unit, emptied in a forked child on its first hook, on the one thread it has.
void resetHostCalls() noexcept;
void resetFrames() noexcept;

}  // namespace check
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_CHECK_CHECKINTERNALS_H
