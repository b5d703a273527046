// The command line of the example hosts: a small option parser, and the options that every host takes
// (which plugins, which library, where its log goes, where the mask goes).
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_COMMANDLINE_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_COMMANDLINE_H

#include <functional>
#include <string>
#include <vector>

#include "FrameImage.h"

namespace zorv::skiv::examples {

// One option: "--name VALUE" when takesValue, else "--name" alone (apply then gets null).
// apply returns false for a value it refuses.
struct CommandOption {
  const char* name;
  bool takesValue;
  std::function<bool(const char* value)> apply;
};

enum class CommandLineResult { kRun, kHelpShown, kBadUsage };

// Applies each argument of argv[1..argc) through its option in table; --help or -h prints the help. Bad usage
// gets one line on stderr that names the argument.
CommandLineResult parseCommandLine(int argc, char** argv, const std::vector<CommandOption>& table,
                                   const std::function<void()>& printHelp);

// An option's apply that stores its value in out, and refuses an empty one.
std::function<bool(const char* value)> textOption(std::string& out);

// A decimal number in [low, high]: the whole text, nothing else.
bool parseNumber(const char* text, double low, double high, double& out);
bool parseCount(const char* text, long low, long high, long& out);

// The options that every example host takes.
struct HostOptions {
  std::string plugins;  // comma-separated keys of the sample plugins
  std::string library;  // the plugin manager library to load
  bool libraryGiven = false;
  std::string logDirectory;          // --log-dir, or empty
  PixelRect mask;                    // empty: the mask's default
  std::vector<std::string> modules;  // --plugin-module paths, in the order given
  bool strict = false;               // --strict: a plugin failure that the library recorded fails the run

  explicit HostOptions(std::string defaultPlugins);
  // Where the loaded library writes its log: --log-dir, else this build's directory when the library
  // is this build's; empty when unknown, since another build's library logs where that build says.
  std::string watchedLogDirectory() const;
};

// Adds --plugins, --plugin-module, --library, --checked, --log-dir, --mask and --strict to a host's table.
void addHostOptions(std::vector<CommandOption>& table, HostOptions& options);

// The --help lines of those options.
void printHostOptionsHelp();

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_COMMANDLINE_H
