// What the checked library's units share among themselves: the breaches they name, the rules those
// quote, the thread names, and the one hook that makes the checker's state this process's own. Compiled
// only into the checked library; the rest of the library reaches it through HostChecks.h.
#ifndef ZORV_SKIV_SRC_CHECK_CHECKS_H
#define ZORV_SKIV_SRC_CHECK_CHECKS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "check/HostChecks.h"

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
  SecondAttach,
  ContainerDeletedByHost,
  FrameForDestroyedPlugins,
  CallFromHandler,
};

// The host's duties that the lines of the breaches quote.
extern const char kListRule[];     // a list changes only while its path is disabled, no frame in flight
extern const char kPluginsRule[];  // plugins destroyed only while none of their handlers can be called
extern const char kReleaseRule[];
extern const char kTwoHostCallsRule[];
extern const char kFactoryRule[];
extern const char kAfterReleaseRule[];
extern const char kBudgetRule[];
extern const char kAttachRule[];
extern const char kContainerRule[];
extern const char kHandlerCallsRule[];  // what a handler may call (rules/HandlerMayCall.h)

// Names one breach at one call site: "<breach name>: <what happened> (rule: <rule>); seen <n> times", as
// a record with the tag "rtc plugin check" and as one line on stderr. site tells the call sites of a
// breach apart (its operation, path and handler): each site is counted on its own, and named at its 1st,
// 2nd, 4th, 8th... time, so that a stream of frames floods neither, while another site of the same breach
// is still named at its first time. Never throws.
void report(Breach breach, const char* site, const char* rule, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Writes each breach site's true count, as one record per site: at release and when the process ends.
void writeCounts() noexcept;

// How long a teardown, a pause or a second host call waits before it gives up.
constexpr std::chrono::seconds kWait{2};

// The calling thread's id, as the records show it.
std::int32_t callingThread() noexcept;

// Makes the checker's state this process's own, before any hook uses it. In a forked child, on its first
// hook, the state starts from what the one thread that the child has is doing: its own frames, walks,
// host call and teardown, and nothing of its parent's other threads.
void adoptForkedChild() noexcept;

// True while this thread walks a path's handlers: what a handler calls is plugin code, not the host's.
bool walkingOnThisThread() noexcept;

// The handler that plugin brought to position size of path's list, named after the plugin from now on.
void nameHandler(int path, const void* plugin, std::size_t size) noexcept;

// The state of each unit, started afresh in a forked child from the forking thread's own.
void adoptHostCalls() noexcept;
void adoptFrames() noexcept;

}  // namespace check
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_CHECK_CHECKS_H
