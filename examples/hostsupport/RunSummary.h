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

// The log records of one run. The file is the one that the library opened, found among this process's
// open files once the manager is made (Linux); elsewhere, the files of the watched directory that are
// named after a second since the run began. Records count from the size each file had when the run
// began, and only those of this process's threads: several processes may write one file.
class LogWatch {
 public:
  // Creates the directory if it is missing, as a developer who turns logging on does (the library never
  // does), says on stderr when it cannot, and notes the files' sizes. Call before the library's factory.
  // An empty directory means unknown: nothing is created, and only the file that the library opened
  // is read.
  explicit LogWatch(std::string directory);

  // Call while the manager lives, after the factory: notes the log file that the library holds open.
  void findOpenedFile();

  // One line per file this run wrote to, with its records of this run; the library's records of
  // plugins that failed or whose calls it refused, each text once with its count; then the first few
  // records that plugins or other modules wrote, as "tag: message" with control bytes escaped.
  // Returns the number of those failure and refusal records.
  long print(std::FILE* out) const;

 private:
  std::vector<std::string> files() const;

  std::string directory;
  std::string firstName;                              // the log file name of the second the run began in
  std::map<std::string, std::uintmax_t> sizeAtStart;  // by path
  std::string opened;                                 // the file that the library opened, if found
};

// "1 frame", "3 frames": count and its noun, singular or plural.
std::string counted(long count, const char* singular, const char* plural);

struct PathFrames {
  const char* path;
  long frames;
};

// Returns the number of the library's failure and refusal records about plugins, as LogWatch::print.
long printSummary(std::FILE* out, const std::string& title, double seconds,
                  const std::vector<PathFrames>& paths, const HostPlugins& plugins, const LogWatch& log);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_RUNSUMMARY_H
