// The rules of the summary's warnings: each names a likely mistake of the host, with the time and line
// where the log shows it. WarningRules.cpp holds every rule, one function a kind, and its words.
#ifndef ZORV_SKIV_TOOLS_LOG_WARNINGRULES_H
#define ZORV_SKIV_TOOLS_LOG_WARNINGRULES_H

#include <string>
#include <vector>

#include "Tally.h"
#include "Warning.h"

namespace zorv {
namespace skiv {
namespace logtool {

// Every warning of the counts, in log order: those found while reading and those of each rule.
std::vector<Warning> findWarnings(const TallyCounts& counts);

// The warnings that only show while reading, which the tally finds as it goes; until says what came
// after the frames stopped, up to time.
Warning pathFramesStopped(TallyCounts::Path which, const TallyCounts::PathStats& path, Millis time,
                          const std::string& until);
// One for each thread of the path whose frames had stopped by time while other threads' went on.
std::vector<Warning> threadFramesStopped(TallyCounts::Path which, const TallyCounts::PathStats& path,
                                         Millis time, const std::string& until);
// Whether the last slow frame call fills most of the gap in the path's frames from its last one up to
// time: its handlers held the engine's thread, and no other frame could come.
bool slowCallFills(const TallyCounts& counts, const TallyCounts::PathStats& path, Millis time);
// Names that call: its time, its thread and the frame budget.
Warning slowFrameCall(const TallyCounts::SlowCall& call);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_WARNINGRULES_H
