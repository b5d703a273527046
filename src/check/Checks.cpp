#include "check/Checks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "check/CheckInternals.h"
#include "log/ForkAdoption.h"
#include "log/LibraryRecord.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

// The checker's own records, with a tag of their own so that readers tell them from the library's.
#define ZORV_SKIV_CHECK_RECORD(...) ZORV_SKIV_TAGGED_RECORD("rtc plugin check", __VA_ARGS__)

namespace zorv {
namespace skiv {
namespace check {

const char kListRule[] =
    "a handler list changes only while its path is disabled and none of its frames is in flight";
const char kPluginsRule[] = "plugins are destroyed only while none of their handlers can still be called";
const char kReleaseRule[] = "release comes only after the engine has stopped calling the observer";
const char kTwoHostCallsRule[] = "the host calls the library one call at a time";
const char kFactoryRule[] = "the first factory call completes before any other";
const char kAfterReleaseRule[] =
    "after release the host calls only release, getPluginContainer, reservedOperation, setHostValue and "
    "the factory";
const char kBudgetRule[] = "a frame handler returns within the frame budget";

namespace {

constexpr const char* kBreachNames[] = {
    "a frame after release",
    "teardown under a frame in flight",
    "a frame dropped during teardown",
    "two host calls at once",
    "concurrent factory calls",
    "a list changed under frames",
    "a slow handler",
    "a call after release",
};
constexpr std::size_t kBreachKinds = sizeof kBreachNames / sizeof kBreachNames[0];

// relaxed: a count orders nothing; each breach reads only its own.
std::atomic<std::uint64_t> gSeen[kBreachKinds] = {};

// The process whose state this is, as the log numbers processes; 0 before the first hook.
std::atomic<std::uint32_t> gStateProcess{0};

}  // namespace

std::int32_t self() noexcept {
  return platform::currentThreadId();
}

void thisProcess() noexcept {
  const std::uint32_t process = adoptedProcess();
  std::uint32_t seen = gStateProcess.load(std::memory_order_acquire);  // acquire: the reset is seen
  if (seen == process ||
      (seen == 0 && gStateProcess.compare_exchange_strong(seen, process, std::memory_order_acq_rel))) {
    return;  // this process's own, or the first process, whose state starts empty
  }
  // A child, on its first hook: it has only the thread that forked, which is in no frame call.
  resetHostCalls();
  resetFrames();
  gStateProcess.store(process, std::memory_order_release);  // release: the reset before the number
}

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
  // A breach after release finds the log closed: it is opened for the record, and closed again. A host
  // that opens the log meanwhile may see it closed under it; that host has broken a rule already.
  const bool opened = PluginOpenLog();
  try {
    ZORV_SKIV_CHECK_RECORD("%s", text);
  } catch (const std::bad_alloc&) {  // the line on stderr has named it
  }
  if (opened) {
    PluginCloseLog();
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
