// Validates every line of a log against the record format: torn records, lines that are no record,
// records whose time runs backwards within one thread, and tags that the format cannot express, each
// reported with its line number; a clock set back is noted, and is no fault.
#ifndef ZORV_SKIV_TOOLS_LOG_CHECK_H
#define ZORV_SKIV_TOOLS_LOG_CHECK_H

#include <cstdint>
#include <ostream>
#include <string>

namespace zorv {
namespace skiv {
namespace logtool {

struct CheckResult {
  bool readable = false;  // false: the file could not be read as a log at all; error says why
  std::string error;
  std::uint64_t lines = 0;
  std::uint64_t records = 0;
  std::uint64_t torn = 0;
  std::uint64_t invalid = 0;
  std::uint64_t backwards = 0;
  std::uint64_t inexpressible = 0;  // records whose tag holds '|', so that their fields are a guess
  std::uint64_t clockSteps = 0;     // the clock set back: notes, no fault
  bool clean() const { return readable && torn + invalid + backwards + inexpressible == 0; }
};

// Checks one file, writing one line per problem (the first ones, up to a bound) and a closing line.
CheckResult checkFile(const std::string& path, std::ostream& out);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CHECK_H
