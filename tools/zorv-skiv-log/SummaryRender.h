// The summary as a person reads it: the whole of it, and one screen of it for a terminal that follows
// a log still being written.
#ifndef ZORV_SKIV_TOOLS_LOG_SUMMARYRENDER_H
#define ZORV_SKIV_TOOLS_LOG_SUMMARYRENDER_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "Tally.h"
#include "Warning.h"

namespace zorv {
namespace skiv {
namespace logtool {

// Every part: the files, operations, plugins, frame paths and their chart, other modules, warnings.
void renderSummary(std::ostream& out, const TallyCounts& counts, const std::vector<Warning>& warnings);

// At most lines lines of at most columns columns each: the counts of each part and the first warnings.
void renderCompactSummary(std::ostream& out, const TallyCounts& counts, const std::vector<Warning>& warnings,
                          std::size_t lines, std::size_t columns);

// Parts that both share. One file's records and times: "name: 12 records, DATE to TIME (1.2 s)".
std::string describeFile(const TallyCounts& counts, std::size_t file);
// Both paths' frames per second, a row a second, or a row a group of seconds on a long run.
void renderChart(std::ostream& out, const TallyCounts& counts);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_SUMMARYRENDER_H
