// The checked library's records of the host's breaches, and the record of another copy of the library.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "Tally.h"
#include "TallyBounds.h"

namespace zorv {
namespace skiv {
namespace logtool {

// Puts a site's count record on the run of counts it continues (see TallyCounts::CountRun).
void Tally::countRun(std::string breach, std::string site, std::int32_t thread, std::uint64_t seen) {
  const auto key = std::make_pair(std::move(breach), std::move(site));
  auto found = breachSiteCounts.find(key);
  if (found == breachSiteCounts.end()) {
    if (breachSiteCounts.size() >= kBreachSitesLimit) {
      return;
    }
    found = breachSiteCounts.emplace(key, std::vector<CountRun>{}).first;
  }
  std::vector<CountRun>& runs = found->second;
  CountRun* run = nullptr;
  for (CountRun& candidate : runs) {
    if (candidate.latest <= seen && (run == nullptr || candidate.thread == thread ||
                                     (run->thread != thread && candidate.latest > run->latest))) {
      run = &candidate;
    }
  }
  if (run == nullptr) {
    if (runs.size() >= kRunsPerSiteLimit) {
      return;
    }
    runs.push_back(CountRun{thread, seen});
    return;
  }
  run->thread = thread;
  run->latest = seen;
}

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
    countRun(std::string(breach), std::string(what), record.thread, seen);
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
