// Distinct thread identifiers, up to a bound, for the summary's "threads" columns.
#ifndef ZORV_SKIV_TOOLS_LOG_THREADSET_H
#define ZORV_SKIV_TOOLS_LOG_THREADSET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {

class ThreadSet {
 public:
  explicit ThreadSet(std::size_t bound = 64) : limit(bound) {}
  void add(std::int32_t thread);
  std::size_t size() const { return ids.size(); }
  bool full() const { return ids.size() >= limit; }
  std::string describe(std::size_t shown) const;  // "4711, 4712 +3 more"

 private:
  std::size_t limit;
  std::vector<std::int32_t> ids;  // sorted
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_THREADSET_H
