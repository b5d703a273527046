#include "platform/LoadedCopies.h"

#include <atomic>
#include <cstring>
#include <new>

#include "check/HostChecks.h"
#include "log/CallSiteEntry.h"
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
    ZORV_SKIV_TAGGED_RECORD(
        "rtc plugin log",
        "another copy of this library is loaded: %s: records of modules bound to it do not reach this log",
        shown);
  } catch (const std::bad_alloc&) {  // the log goes on without it
  }
}

}  // namespace

void showPath(const char* path, char* shown) noexcept {
  std::size_t length = 0;
  for (; path[length] != '\0' && length < kShownPathBytes; ++length) {
    const unsigned char byte = static_cast<unsigned char>(path[length]);
    shown[length] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
  }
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
