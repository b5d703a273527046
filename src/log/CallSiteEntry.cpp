#include "log/CallSiteEntry.h"

namespace zorv {
namespace skiv {

#if defined(_WIN32)

namespace {
// Zeroed markers of the groups that sort before and after the entries' "m".
const CallSiteEntry kFirstMarker ZORV_SKIV_CALL_SITE_SECTION("a") = {};
const CallSiteEntry kLastMarker ZORV_SKIV_CALL_SITE_SECTION("z") = {};
}  // namespace

CallSiteEntries callSiteEntries() {
  return CallSiteEntries{&kFirstMarker + 1, &kLastMarker};
}

#else

// Defined by the linker; hidden, so that the library exports nothing more.
extern "C" const CallSiteEntry __start_zorv_skiv_call_sites[] __attribute__((visibility("hidden")));
extern "C" const CallSiteEntry __stop_zorv_skiv_call_sites[] __attribute__((visibility("hidden")));

CallSiteEntries callSiteEntries() {
  return CallSiteEntries{__start_zorv_skiv_call_sites, __stop_zorv_skiv_call_sites};
}

#endif

}  // namespace skiv
}  // namespace zorv
