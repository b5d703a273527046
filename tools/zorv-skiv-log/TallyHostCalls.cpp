// How the host's calls met the frames and each other: a teardown while frames arrived, host calls on two
// threads at once, a manager deleted from plugin code, and a second attach of one manager.
#include <algorithm>
#include <string_view>

#include "PrintableText.h"
#include "SummaryText.h"
#include "Tally.h"
#include "TallyBounds.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// The records that say the library put a deletion off, from a handler or from plugin code that the
// container runs.
constexpr std::string_view kDeferredByWalk = "frame walk under way: deleted when it returns";
constexpr std::string_view kDeferredByContainer = "container is busy: deleted when its call returns";

// Threads kept in the maps of open calls; beyond, a thread's calls are not followed.
constexpr std::size_t kOpenThreadsLimit = 4096;

// A record of the manager's or the container's own operations: a host call, unless a handler made it.
// The factory and what it builds are left out: the first factory call has a rule of its own.
bool isHostOperation(const Record& record, const Operation& operation) {
  return (record.file == "ZorvRTCAvPluginManagerImp.cpp" || record.file == "ZorvRTCAvPluginContainer.cpp") &&
         operation.role != Role::Factory && operation.role != Role::ManagerConstructor;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// getPluginCount and getPlugin change nothing, and may overlap each other.
bool readsOnly(const Operation* operation) {
  return operation != nullptr &&
         (endsWith(operation->name, "getPluginCount") || endsWith(operation->name, "getPlugin"));
}

// "enableCapture", from "ZorvRTCAvPluginManagerImp::enableCapture".
std::string shortName(const Operation* operation) {
  if (operation == nullptr) {
    return "a call";
  }
  const std::size_t colons = operation->name.rfind("::");
  return colons == std::string::npos ? operation->name : operation->name.substr(colons + 2);
}

}  // namespace

void Tally::frameEntered(const Record& record, Path which, Position at) {
  auto open = openFrames.find(record.thread);
  if (open == openFrames.end()) {
    if (openFrames.size() >= kOpenThreadsLimit) {
      return;
    }
    open = openFrames.emplace(record.thread, OpenFrames{}).first;
  }
  ++open->second.depth;
  open->second.path = which;
  if (teardown.open && record.thread != teardown.thread && underFrames.frames++ == 0) {
    underFrames.path = which;
    underFrames.frameThread = record.thread;
    underFrames.frameTime = record.time;
    underFrames.frameAt = at;
  }
}

void Tally::frameEnded(const Call& call) {
  const auto open = openFrames.find(call.thread);
  if (call.entered && open != openFrames.end() && --open->second.depth == 0) {
    openFrames.erase(open);
  }
}

void Tally::teardownEntered(const Record& record, const Operation* operation, Position at) {
  if (teardown.open || openFrames.count(record.thread) != 0 || liveManagers > 1) {
    // One teardown at a time; one that a handler made is told as a deferral. With several managers
    // live, as when processes share one file, other threads' frames may be another manager's.
    return;
  }
  teardown = Teardown{true, operation, record.thread, record.time, at};
  const bool first = !underFrames.seen;
  if (first) {
    underFrames.operation = operation->role == Role::Release ? "release" : "the manager's deletion";
    underFrames.teardownThread = record.thread;
    underFrames.teardownTime = record.time;
    underFrames.teardownAt = at;
  }
  // Frames of other threads that were under way when it began.
  for (const auto& [thread, open] : openFrames) {
    if (underFrames.frames++ == 0) {
      underFrames.path = open.path;
      underFrames.frameThread = thread;
      underFrames.frameTime = record.time;
      underFrames.frameAt = at;
    }
  }
}

void Tally::teardownEnded(const Call& call) {
  if (!teardown.open || call.thread != teardown.thread || call.operation != teardown.operation) {
    return;
  }
  teardown.open = false;
  if (underFrames.frames > 0) {
    underFrames.seen = true;
    underFrames.endedInside = underFrames.endedInside || call.how == CallEnd::FileEnded;
  }
}

void Tally::hostCallEntered(const Record& record, const Classification& what, Position at) {
  if (what.operation == nullptr || !isHostOperation(record, *what.operation) ||
      openFrames.count(record.thread) != 0) {
    return;
  }
  auto mine = openHostCalls.find(record.thread);
  if (mine == openHostCalls.end()) {
    if (openHostCalls.size() >= kOpenThreadsLimit) {
      return;
    }
    mine = openHostCalls.emplace(record.thread, OpenHostCall{}).first;
  }
  mine->second.stack.push_back(what.operation);
  if (mine->second.stack.size() > 1) {
    return;  // an operation that this thread's own host call runs
  }
  mine->second.begin = record.time;
  const bool reads = readsOnly(what.operation);
  openWritingHostCalls += reads ? 0 : 1;
  if (liveManagers > 1) {
    return;  // processes that share one file: the other thread's call may be another manager's
  }
  // Whether another thread's call is open that this one may not overlap, without a walk over them all:
  // a read-only call meets only a call that is not, and any other call meets any call.
  const std::size_t writingOthers = openWritingHostCalls - (reads ? 0 : 1);
  if ((reads ? writingOthers : openHostCalls.size() - 1) == 0 || overlaps.count++ != 0) {
    return;
  }
  // The first overlap is told: its other call is found once.
  for (const auto& [thread, other] : openHostCalls) {
    if (thread == record.thread || other.stack.empty() || (reads && readsOnly(other.stack.front()))) {
      continue;
    }
    overlaps.time = record.time;
    overlaps.at = at;
    overlaps.text = format("%s on thread %d began at %s while %s on thread %d ran, since %s",
                           shortName(what.operation).c_str(), static_cast<int>(record.thread),
                           formatTime(record.time).c_str(), shortName(other.stack.front()).c_str(),
                           static_cast<int>(thread), formatTime(other.begin).c_str());
    break;
  }
}

// Calls end innermost first: the one that ends is the top of its thread's stack, or not a host call.
void Tally::hostCallEnded(const Call& call) {
  const auto mine = openHostCalls.find(call.thread);
  if (!call.entered || mine == openHostCalls.end() || mine->second.stack.back() != call.operation) {
    return;
  }
  if (mine->second.stack.size() == 1 && !readsOnly(mine->second.stack.front())) {
    --openWritingHostCalls;
  }
  mine->second.stack.pop_back();
  if (mine->second.stack.empty()) {
    openHostCalls.erase(mine);
  }
}

void Tally::attachEnded(const Call& call) {
  if (call.how != CallEnd::Exit) {
    return;  // refused: it registered nothing
  }
  const Position at = call.entered ? call.enterAt : call.endAt;
  if (liveAttaches >= std::max<std::uint64_t>(liveManagers, 1) &&
      secondAttaches.add(call.entered ? call.begin : call.end, at)) {
    attachBeforeSecondAt = lastAttachAt;
  }
  ++liveAttaches;
  lastAttachAt = at;
}

void Tally::managerEnded() {
  liveManagers -= liveManagers > 0 ? 1 : 0;
  liveAttaches = std::min(liveAttaches, liveManagers);
}

bool Tally::countDeferredDeletion(const Call& call) {
  const bool byWalk = call.failure.substr(0, kDeferredByWalk.size()) == kDeferredByWalk;
  if (!byWalk && call.failure.substr(0, kDeferredByContainer.size()) != kDeferredByContainer) {
    return false;
  }
  if (deferredDeletion.count++ == 0) {
    const auto open = openFrames.find(call.thread);
    deferredDeletion.fromHandler = byWalk;
    deferredDeletion.path = open != openFrames.end() ? open->second.path : kCapture;
    deferredDeletion.thread = call.thread;
    deferredDeletion.time = call.end;
    deferredDeletion.at = call.endAt;
  }
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
