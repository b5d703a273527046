// The tool's three modes, each a function of its own that returns the exit status: 0 when the module
// passed, 1 when a fault was found, 2 when the module cannot be checked (bad usage, or it does not load).
#ifndef ZORV_SKIV_TOOLS_INSPECT_MODES_H
#define ZORV_SKIV_TOOLS_INSPECT_MODES_H

#include <string>

#include "ChildProcess.h"

namespace zorv {
namespace skiv {
namespace inspect {

// The time limit of a child process that loads, creates or checks the plugin, unless --time-limit gives
// another; seconds below is that limit.
constexpr double kDefaultCaseSeconds = 2;

// Loads the module in a child process, makes its plugin, asks for its handlers and deletes it.
ChildOutcome probeModule(const std::string& path, double seconds);

// What went wrong in the probe, one line without the path, or empty when the plugin came up and went
// down soundly. The faults of queryInterface's answers are not among them; they are in report.text.
std::string probeVerdict(const ChildOutcome& probe, double seconds);

// Plain inspect: the module's name, the library it binds and its handlers. Exits 1 on a fault.
int inspectModule(const std::string& path, double seconds);

// --check: the plugin through its lifecycle and through frames of many shapes, each case in a child.
int checkModule(const std::string& path, bool json, double seconds);

// --bench: the per-frame cost of each handler at four sizes, against the 30 and 60 fps budgets, each
// size measured for about milliseconds. seconds limits only the probe that comes first.
constexpr int kDefaultBenchMilliseconds = 1000;
int benchModule(const std::string& path, bool json, int milliseconds, double seconds);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_MODES_H
