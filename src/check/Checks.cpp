#include "check/Checks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/ForkAdoption.h"
#include "log/LibraryRecord.h"
#include "platform/LoadedCopies.h"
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
const char kAttachRule[] =
    "each attachToEngine registers the observer again: an engine that keeps a list delivers each frame once "
    "per registration";

const char kContainerRule[] = "the manager alone destroys its container: the host never deletes it";
const char kHandlerCallsRule[] =
    "of the manager and its container a frame handler may call only enableCapture(false) and "
    "enableRender(false)";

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
    "a second attach",
    "a container deleted by the host",
    "a frame for destroyed plugins",
    "a call from a handler",
};
constexpr std::size_t kBreachKinds = sizeof kBreachNames / sizeof kBreachNames[0];

// One call site of one breach, counted on its own. Claimed once, by the key's CAS, and never freed.
constexpr std::size_t kSiteBytes = 120;
struct Site {
  std::atomic<std::uint64_t> key{0};      // 0 while free
  std::atomic<bool> named{false};         // text and breach are written; release-stored
  std::atomic<std::uint64_t> seen{0};     // relaxed: a count orders nothing
  std::atomic<std::uint64_t> written{0};  // the count that the last count record gave; relaxed
  std::size_t breach = 0;
  char text[kSiteBytes] = {};
};
// Sites past the table's end share one per breach, named "other call sites".
constexpr std::size_t kSites = 256;
Site gSites[kSites];
Site gOtherSites[kBreachKinds];

// The process whose state this is, as the log numbers processes; 0 before the first hook.
std::atomic<std::uint32_t> gStateProcess{0};

std::uint64_t siteKey(std::size_t breach, const char* site) noexcept {
  std::uint64_t hash = 14695981039346656037ull ^ breach;  // FNV-1a over the breach and the text
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(site); *byte != 0; ++byte) {
    hash = (hash ^ *byte) * 1099511628211ull;
  }
  return hash != 0 ? hash : 1;
}

// The slot of breach at site, claimed on its first time.
Site& siteOf(std::size_t breach, const char* site) noexcept {
  const std::uint64_t key = siteKey(breach, site);
  for (std::size_t probe = 0; probe < kSites; ++probe) {
    Site& slot = gSites[(key + probe) % kSites];
    std::uint64_t found = slot.key.load(std::memory_order_acquire);  // acquire: see a claimed slot's text
    if (found == 0 && slot.key.compare_exchange_strong(found, key, std::memory_order_acq_rel)) {
      slot.breach = breach;
      std::snprintf(slot.text, sizeof slot.text, "%s", site);
      slot.named.store(true, std::memory_order_release);  // release: the text before the flag
      return slot;
    }
    if (found == key) {
      return slot;
    }
  }
  Site& other = gOtherSites[breach];
  if (!other.named.load(std::memory_order_acquire)) {
    other.breach = breach;
    std::snprintf(other.text, sizeof other.text, "%s", "other call sites");
    other.named.store(true, std::memory_order_release);
  }
  return other;
}

// True when site was named, and its count changed since its last count record.
bool countChanged(const Site& site) noexcept {
  return site.named.load(std::memory_order_acquire) &&  // acquire: pairs with the naming store
         site.seen.load(std::memory_order_relaxed) != site.written.load(std::memory_order_relaxed);
}

// Writes the count record of site when its count changed since its last one.
void writeSiteCount(Site& site) noexcept {
  if (!countChanged(site)) {
    return;
  }
  const std::uint64_t seen = site.seen.load(std::memory_order_relaxed);
  if (seen == 0 || site.written.exchange(seen, std::memory_order_relaxed) == seen) {
    return;
  }
  try {
    ZORV_SKIV_CHECK_RECORD("%s in all: %s; seen %llu time%s", kBreachNames[site.breach], site.text,
                           static_cast<unsigned long long>(seen), seen == 1 ? "" : "s");
  } catch (const std::bad_alloc&) {  // the count goes unwritten; the lines have named the breach
  }
}

// At the end of the process: the counts that came after the last release.
void writeCountsAtExit() {
  writeCounts();
}

// Registered at the first breach, so that a process without one writes nothing at its end.
void countAtExit() noexcept {
  static const bool registered = std::atexit(writeCountsAtExit) == 0;
  (void)registered;
}

}  // namespace

std::int32_t callingThread() noexcept {
  return platform::currentThreadId();
}

void adoptForkedChild() noexcept {
  const std::uint32_t process = adoptedProcess();
  std::uint32_t seen = gStateProcess.load(std::memory_order_acquire);  // acquire: the adoption is seen
  if (seen == process ||
      (seen == 0 && gStateProcess.compare_exchange_strong(seen, process, std::memory_order_acq_rel))) {
    return;  // this process's own, or the first process, whose state starts empty
  }
  // A child, on its first hook: it has only the thread that forked, and counts its own breaches.
  for (Site& site : gSites) {
    site.seen.store(0, std::memory_order_relaxed);  // relaxed: published by the number's store
    site.written.store(0, std::memory_order_relaxed);
  }
  for (Site& site : gOtherSites) {
    site.seen.store(0, std::memory_order_relaxed);
    site.written.store(0, std::memory_order_relaxed);
  }
  adoptHostCalls();
  adoptFrames();
  gStateProcess.store(process, std::memory_order_release);  // release: the adoption before the number
}

void report(Breach breach, const char* site, const char* rule, const char* format, ...) noexcept {
  const std::size_t kind = static_cast<std::size_t>(breach);
  Site& counted = siteOf(kind, site);
  const std::uint64_t seen = counted.seen.fetch_add(1, std::memory_order_relaxed) + 1;
  countAtExit();
  if ((seen & (seen - 1)) != 0) {
    return;  // named at the 1st, 2nd, 4th, 8th... time of this site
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

void otherCopyLoaded(const char* path) noexcept {
  char line[kShownPathBytes + 200];
  const int length =
      std::snprintf(line, sizeof line,
                    "zorv_skiv checked: another copy of this library is loaded: %s: records of "
                    "modules bound to it do not reach this log\n",
                    path);
  if (length > 0) {
    platform::appendToFile(2, line,
                           static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
  }
}

void writeCounts() noexcept {
  bool changed = false;
  for (const Site& site : gSites) {
    changed = changed || countChanged(site);
  }
  for (const Site& site : gOtherSites) {
    changed = changed || countChanged(site);
  }
  if (!changed) {
    return;
  }
  const bool opened = PluginOpenLog();  // at the end of the process, after release closed it
  for (Site& site : gSites) {
    writeSiteCount(site);
  }
  for (Site& site : gOtherSites) {
    writeSiteCount(site);
  }
  if (opened) {
    PluginCloseLog();
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
