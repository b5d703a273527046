#include "platform/LoadedCopies.h"

#include <atomic>
#include <cstring>
#include <new>

#include "check/HostChecks.h"
#include "log/LibraryRecord.h"
#include "log/OneLineText.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// Whether the loaded objects have been looked at for other copies.
std::atomic<bool> gCopiesLookedFor{false};

void namedOtherCopy(const char* path, void* /*context*/) {
  char shown[kShownPathBytes + 4] = {};
  showPath(path, shown);
  check::otherCopyLoaded(shown);
  try {
    ZORV_SKIV_RECORD(
        "another copy of this library is loaded: %s: records of modules bound to it do not reach this log",
        shown);
  } catch (const std::bad_alloc&) {  // the log goes on without it
  }
}

}  // namespace

void showPath(const char* path, char* shown) noexcept {
  const std::size_t length = copyOnOneLine(path, shown, kShownPathBytes);
  if (path[length] != '\0') {
    std::memcpy(shown + length, "…", sizeof "…");
  } else {
    shown[length] = '\0';
  }
}

void nameOtherCopies() noexcept {
  // relaxed: the flag orders nothing; it only keeps a second look from being made.
  if (!gCopiesLookedFor.exchange(true, std::memory_order_relaxed)) {
    // Anchored at an object of this library's own, which no other object can interpose.
    platform::forEachOtherLoadedCopy(&gCopiesLookedFor, namedOtherCopy, nullptr);
  }
}

}  // namespace skiv
}  // namespace zorv
