// The run in a few screens: which operations ran and where, each plugin's registration, both frame
// paths with a per-second chart, other modules' records, and warnings that name the likely mistake.
// The tally counts as the log is read; the warnings and the renderers read its counts.
#ifndef ZORV_SKIV_TOOLS_LOG_SUMMARY_H
#define ZORV_SKIV_TOOLS_LOG_SUMMARY_H

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Tally.h"
#include "Warning.h"

namespace zorv {
namespace skiv {
namespace logtool {

class Summary final : public Tally {
 public:
  explicit Summary(std::vector<std::string> fileNames) : Tally(std::move(fileNames)) {}

  std::vector<Warning> warnings() const;  // in log order
  void render(std::ostream& out) const;
  // The run on one screen, for a terminal that follows the log: at most lines lines of at most
  // columns columns each, the counts of each part and the first warnings.
  void renderCompact(std::ostream& out, std::size_t lines, std::size_t columns) const;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_SUMMARY_H
