/*
 * Keeps the distinct thread ids sorted by inserting each at its place, and prints the lowest of
 * them with a count of the rest.
 */
#include "ThreadSet.h"

#include <algorithm>

#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {

void ThreadSet::add(std::int32_t thread) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), thread);
  // With limit ids held, further ones are dropped, so size() can then be too low.
  if ((at == ids.end() || *at != thread) && ids.size() < limit) {
    ids.insert(at, thread);
  }
}

std::string ThreadSet::describe(std::size_t shown) const {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < shown; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  }
  if (ids.size() > shown) {
    text += format(" +%zu%s", ids.size() - shown, full() ? " or more" : "");
  }
  return text.empty() ? "-" : text;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
