// The checked library's records of the host's breaches, and the record of another copy of the library.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "Tally.h"
#include "TallyBounds.h"

namespace zorv {
namespace skiv {
namespace logtool {

// "teardown under a frame in flight: release on thread 4242 while ...; seen 4 times", as the breach
// is named at its 1st, 2nd, 4th... time; and, at release and at close, its true count per call site:
// "a slow handler in all: capture handler 'sample mask'; seen 10 times".
void Tally::countHostBreach(const Record& record, Position at) {
  constexpr std::string_view kInAll = " in all";
  const std::string_view message = record.message.substr(0, kTextKept);
  std::string_view breach = message.substr(0, message.find(':'));
  std::uint64_t seen = 1;
  const std::size_t seenAt = message.rfind("; seen ");
  if (seenAt != std::string_view::npos) {
    seen = std::strtoull(std::string(message.substr(seenAt + 7)).c_str(), nullptr, 10);
  }
  // What happened, without the breach's name before it and the count after it.
  std::string_view what = message.substr(0, seenAt);
  if (breach.size() + 2 <= what.size()) {
    what = what.substr(breach.size() + 2);
  }
  const bool inAll = breach.size() > kInAll.size() && breach.substr(breach.size() - kInAll.size()) == kInAll;
  if (inAll) {
    breach.remove_suffix(kInAll.size());
    const BreachSite site{std::string(breach), record.thread, std::string(what)};
    if (breachSiteCounts.size() < kBreachSitesLimit || breachSiteCounts.count(site) != 0) {
      breachSiteCounts[site] = seen;  // the latest of its writer: counts only grow
    }
  }
  auto found = std::find_if(hostBreaches.begin(), hostBreaches.end(),
                            [&](const HostBreach& known) { return known.breach == breach; });
  if (found == hostBreaches.end()) {
    if (hostBreaches.size() >= kBreachKindsLimit) {
      return;
    }
    hostBreaches.push_back(HostBreach{std::string(breach), std::string(what), 0, record.time, at});
    found = hostBreaches.end() - 1;
  }
  if (!inAll) {
    found->count = std::max(found->count, seen);
  }
}

// "another copy of this library is loaded: PATH: records of modules bound to it do not reach this log".
void Tally::countOtherCopy(const Record& record, Position at) {
  std::string_view path = record.message.substr(kOtherCopy.size(), kTextKept);
  path = path.substr(0, path.rfind(kOtherCopyEnd));
  const bool known = std::any_of(otherCopies.begin(), otherCopies.end(),
                                 [&](const OtherCopy& copy) { return copy.path == path; });
  if (!known && otherCopies.size() < kOtherCopiesLimit) {
    otherCopies.push_back(OtherCopy{std::string(path), record.time, at});
  }
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
