/*
 * Hands the tally's counts to the warning rules and the two renderers; the warnings are worked out
 * anew at each call, never kept here.
 */
#include "Summary.h"

#include "SummaryRender.h"
#include "WarningRules.h"

namespace zorv {
namespace skiv {
namespace logtool {

std::vector<Warning> Summary::warnings() const {
  return findWarnings(counts());
}

void Summary::render(std::ostream& out) const {
  renderSummary(out, counts(), warnings());
}

void Summary::renderCompact(std::ostream& out, std::size_t lines, std::size_t columns) const {
  renderCompactSummary(out, counts(), warnings(), lines, columns);
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
