// The call host's command line: one mode, the launcher's (--participants N) or a participant's
// (--join ADDRESS), and the call's settings, which the launcher hands on to each participant.
#ifndef ZORV_SKIV_EXAMPLES_CALLOPTIONS_H
#define ZORV_SKIV_EXAMPLES_CALLOPTIONS_H

#include <string>
#include <vector>

#include "CallEngine.h"
#include "CommandLine.h"

namespace zorv::skiv::examples {

// Where the launcher serves the page when --web does not say, unless the port is taken.
constexpr char kDefaultWebAddress[] = "127.0.0.1:8090";

// How long a call lasts when neither --duration nor --frames says.
constexpr double kDefaultCallSeconds = 10;

struct CallOptions {
  long participants = 0;
  std::string join;
  std::string signal = "127.0.0.1:0";
  std::string web;  // where the launcher serves the page: empty for kDefaultWebAddress, "off" for nowhere
  double duration = 0;
  long startSeconds = 30;  // for the others to join and every link to come up
  CallSettings call;
};

void printCallHelp(const char* program);

// The host's own options, which fill options.
std::vector<CommandOption> callOptionTable(CallOptions& options);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_CALLOPTIONS_H
