// The tally of the plugins' registrations: each addPlugin call's outcome, as the manager's call ends.
#include <string>
#include <string_view>
#include <utility>

#include "LibraryRecords.h"
#include "Tally.h"
#include "TallyBounds.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

PluginOutcome outcomeOf(std::string_view failure) {
  if (failure == kNameTaken) {
    return PluginOutcome::Duplicate;
  }
  if (failure == kFactoryMadeNothing) {
    return PluginOutcome::NullFactory;
  }
  return PluginOutcome::Refused;
}

}  // namespace

// ----- Plugins ----------------------------------------------------------------------------------

// The container's addPlugin: inside the manager's, its outcome waits for the manager's call to end.
void Tally::countAddPlugin(const Call& call) {
  const PluginOutcome outcome = call.how == CallEnd::Exit      ? PluginOutcome::Registered
                                : call.how == CallEnd::Failure ? outcomeOf(call.failure)
                                                               : PluginOutcome::Unknown;
  if (call.caller != nullptr && call.caller->role == Role::ManagerAddPlugin) {
    if (innerOutcome.size() >= kInnerOutcomesKept) {
      innerOutcome.clear();  // threads that died inside addPlugin; their outcomes stay unknown
    }
    innerOutcome[call.thread] = std::make_pair(outcome, std::string(call.failure.substr(0, kTextKept)));
  } else {
    addRegistration(call, outcome, call.failure);
  }
}

void Tally::countManagerAddPlugin(const Call& call) {
  const auto inner = innerOutcome.find(call.thread);
  if (inner != innerOutcome.end()) {
    addRegistration(call, inner->second.first, inner->second.second);
    innerOutcome.erase(inner);
  } else {
    addRegistration(call, call.how == CallEnd::Failure ? PluginOutcome::Refused : PluginOutcome::Unknown,
                    call.failure);
  }
}

void Tally::addRegistration(const Call& call, PluginOutcome outcome, std::string_view message) {
  ++addPluginCalls;
  ++outcomes[static_cast<std::size_t>(outcome)];
  if (registrations.size() < kRegistrationLimit) {
    registrations.push_back(PluginRegistration{addPluginCalls, call.entered ? call.begin : call.end,
                                               call.entered ? call.enterAt : call.endAt, outcome,
                                               std::string(message.substr(0, kTextKept)), released});
  }
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
