// Test support of zorv-skiv-log: the logs of the scenario runs, scratch files, the tool run with
// captured streams, and a log read into a summary.
#ifndef ZORV_SKIV_TOOLS_LOG_TESTS_TOOLTESTSUPPORT_H
#define ZORV_SKIV_TOOLS_LOG_TESTS_TOOLTESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "Classifier.h"
#include "Summary.h"
#include "Timeline.h"
#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {

// The log that the scenario program wrote for a run of name.
std::string scenarioLog(const std::string& name);

// Reading back, from the library's own test support.
using skiv::test::readFile;
using skiv::test::splitLines;

void writeText(const std::string& path, const std::string& text);
std::string joinLines(const std::vector<std::string>& lines);

// A path for name in a directory of the running test's own, removed when it exists.
std::string scratchFile(const std::string& name);

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};
ToolRun runTool(const std::vector<std::string>& arguments);

// The files read into a summary, as the summary command reads them.
struct ReadLog {
  explicit ReadLog(const std::vector<std::string>& files);
  Classifier classifier;
  Summary summary;
  int status = 0;
  std::string errors;
};
std::unique_ptr<ReadLog> readLog(const std::vector<std::string>& files);

// The operation that wrote the record on line (from 1) of path, or "" when it is none of the library's.
std::string operationAt(const std::string& path, std::uint64_t line);

// The Enter or the Exit record of operation, from its first call site of that kind, as this build's
// library writes it; empty when the table has no such site.
std::string callRecord(const std::string& time, std::int32_t thread, const std::string& operation,
                       bool enter);
// A record of this build's first call site in operation, with message, at time ("2026-12-23 10:45:01.500")
// on thread; empty when the table has no such operation.
std::string siteRecord(const std::string& time, std::int32_t thread, const std::string& operation,
                       const std::string& message);
// A record of the capture frame call, its Enter or its Exit, as this build's library writes it.
std::string captureFrameRecord(const std::string& time, std::int32_t thread, bool enter);

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TESTS_TOOLTESTSUPPORT_H
