// The command line of zorv-skiv-log, callable from tests with streams of their own.
#ifndef ZORV_SKIV_TOOLS_LOG_TOOL_H
#define ZORV_SKIV_TOOLS_LOG_TOOL_H

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Classifier.h"
#include "Timeline.h"

namespace zorv {
namespace skiv {
namespace logtool {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kProblemsFound = 1;  // check found a problem
constexpr int kBadInput = 2;       // bad usage, or a file that is no log of this build

struct FollowOptions {
  std::chrono::milliseconds interval{1000};
  bool clearScreen = false;  // redraw in place, for a terminal
  // Asked after each update, counted from 0; following stops when it answers false.
  std::function<bool(int update)> keepGoing = [](int) { return true; };
};

// Reads each file in turn into timeline; a file that is no log is reported on err, sets status to
// kBadInput and is passed over. False when no file could be read.
bool readLogs(const std::vector<std::string>& files, Classifier& classifier, Timeline& timeline,
              std::ostream& err, int& status);

// Runs the tool on its arguments (without the program name).
int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const FollowOptions& follow = FollowOptions());

// Summarises path, then reads what is appended to it and summarises again, once per interval, naming
// records by the call sites of table.
int followSummary(const std::string& path, std::ostream& out, std::ostream& err, const FollowOptions& follow,
                  const std::vector<CallSite>& table = builtCallSites());

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TOOL_H
