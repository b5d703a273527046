// What an example host prints when it is done: frames and rate per path, each plugin's results, and
// the log records that this run wrote.
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_RUNSUMMARY_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_RUNSUMMARY_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HostPlugins.h"

namespace zorv::skiv::examples {

// The log records of one run: those appended to the log files that are named after a second since the
// run began, counted from the size each file had then, so that earlier runs' records do not count.
class LogWatch {
 public:
  // Creates the directory if it is missing, as a developer who turns logging on does (the library never
  // does), says on stderr when it cannot, and notes the files' sizes. Call before the library's factory.
  // An empty directory means unknown: nothing is created and nothing counted.
  explicit LogWatch(std::string directory);

  // One line per file this run wrote to, with its records of this run, then the first few records
  // that plugins or other modules wrote, as "tag: message" with control bytes escaped.
  void print(std::FILE* out) const;

 private:
  std::string directory;
  std::string firstName;  // the log file name of the second the run began in
  std::map<std::string, std::uintmax_t> sizeAtStart;
};

struct PathFrames {
  const char* path;
  long frames;
};

void printSummary(std::FILE* out, const std::string& title, double seconds,
                  const std::vector<PathFrames>& paths, const HostPlugins& plugins, const LogWatch& log);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_RUNSUMMARY_H
