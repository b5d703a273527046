// zorv-skiv-inspect: checks a plugin module as a host would load it, and, with --check and --bench,
// runs its handlers on frames. Exits 0 when the module passed, 1 when a fault was found, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "Modes.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#endif

namespace {

using namespace zorv::skiv::inspect;

#if !defined(_WIN32)
// nobody, as Debian and most systems number it.
constexpr uint32_t kNobody = 65534;

// Whether any user may read the file at path: it, and every directory on the way to it, allow others.
bool readableByAll(const char* path) {
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, so the loop below walks the directories that really hold
  // the file. A path that does not resolve counts as unreadable, and main then leaves the
  // children's user as it is.
  if (realpath(path, resolved) == nullptr) {
    return false;
  }
  std::string at = resolved;
  struct stat status {};
  // Only the permission bits for others count, not the owner or the group: a file of mode 0644
  // passes, one of mode 0640 does not.
  if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0) {
    return false;
  }
  // Cuts one component off the end on each turn: for /opt/mods/a.so it looks at /opt/mods, then at
  // /opt. It ends when the slash left is the leading one, so the root directory itself is not
  // looked at.
  for (std::size_t slash = at.rfind('/'); slash != std::string::npos && slash > 0; slash = at.rfind('/')) {
    at.resize(slash);
    // Going through a directory takes its execute bit, not its read bit: mode 0711 passes, 0700
    // does not.
    if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  return true;
}
#endif

// The text is printf's format string, so a percent sign added to it must be doubled. The defaults
// and ranges it quotes are written out by hand and repeat the constants in Modes.h and the tests
// in main: change both together.
void printHelp() {
  std::printf(
      "usage: zorv-skiv-inspect [--check | --bench [--bench-time MS]] [--time-limit S] [--json] MODULE\n"
      "\n"
      "Loads the plugin module in a child process, creates its plugin through the factory it declares,\n"
      "prints the plugin's declared name, the library file it binds and which frame handlers it answers\n"
      "for, and deletes it. A module that exits, crashes, forks or hangs is named, not obeyed.\n"
      "\n"
      "  --check  also runs the plugin through its lifecycle and its handlers through I420 frames from\n"
      "           1x1 to 3840x2160, odd sizes, padded strides, writable and not, each case in a child\n"
      "           process with a time limit (--time-limit). Planes sit against guard pages, padding\n"
      "           holds a known byte, frames that are not writable are read-only, and frames are made\n"
      "           unreadable after their call. Prints one line per failed case and a line with the\n"
      "           counts.\n"
      "  --bench  measures each handler's cost per frame at 640x360, 1280x720, 1920x1080 and 3840x2160:\n"
      "           median and 99th percentile, and the median's share of the 30 and 60 fps budgets.\n"
      "  --bench-time MS\n"
      "           with --bench: how long each size is measured, in milliseconds, after at most five\n"
      "           warm-up calls in the same time (default 1000, from 1 to 60000). At least one call\n"
      "           is measured whatever the time.\n"
      "  --time-limit S\n"
      "           the time limit, in seconds, of each child process that loads, creates or checks the\n"
      "           plugin (default 2, from 0.1 to 3600, fractions such as 0.5 too); a module that takes\n"
      "           longer is named as hanging. --bench gives its measuring children 10 s past their time.\n"
      "  --json   prints the result of --check or --bench as one JSON document.\n"
      "--check and --bench are POSIX only (guard pages, child processes); a Windows build refuses them.\n"
      "The module's calls to createZorvRtcAvPluginManager and PluginOpenLog reach stand-ins of the\n"
      "tool's, which do nothing: --check names a handler's call of the manager or its container other\n"
      "than switching a path off, and a thread that the plugin leaves running once it is deleted. No\n"
      "record of the plugin reaches the log directory.\n"
      "\n"
      "inspect contains the crashes, hangs and strays of an honest module, and it is no sandbox for a\n"
      "hostile one: the module's code runs in a child that can reach what you can. The tool checks what\n"
      "the child reports, ends every process it left, and names a report the module wrote into. The\n"
      "child has a session of its own, with no terminal: what the module prints is shown on stderr,\n"
      "each line marked \"module output:\". A filter refuses its signals to any process outside its own\n"
      "group (the tool included) and input typed into a terminal (TIOCSTI); the case that tries is\n"
      "named. Still possible: whatever your user may do with files, sockets and the network, and\n"
      "writing to a terminal device that it opens by its path (/dev/pts/N). Run as root, the tool\n"
      "runs the module as nobody (uid 65534) where nobody may read it, and as root otherwise.\n"
      "\n"
      "A handler pointer equal to the plugin's own pointer, or one pointer answered for both\n"
      "handlers, is the wrong-cast mistake: queryInterface must return static_cast<Handler*>(this).\n"
      "\n"
      "Exit status: 0 when the module passed; 1 when something is wrong (named on stderr, or in the\n"
      "report of --check); 2 on bad usage, and for --check and --bench when the module does not load.\n"
      "--bench exits 0 whatever its figures, once every handler was measured.\n");
}

// Returns the exit status for bad usage, so that main can report a problem and leave in one
// statement.
int usage(const char* problem) {
  std::fprintf(
      stderr,
      "usage: zorv-skiv-inspect [--check | --bench [--bench-time MS]] [--time-limit S] [--json] MODULE: %s; "
      "see --help\n",
      problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // kInspect also stands for "no mode option seen yet", which the test for a second mode option
  // relies on.
  enum Mode { kInspect, kCheck, kBench } mode = kInspect;
  bool json = false;
  int benchMilliseconds = 0;  // 0: not given
  double seconds = kDefaultCaseSeconds;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      printHelp();
      return 0;
    } else if (std::strcmp(argument, "--check") == 0 || std::strcmp(argument, "--bench") == 0) {
      // Refuses the same option given twice as well as the two together, since the first one has
      // already moved mode away from kInspect.
      if (mode != kInspect) {
        return usage("give --check or --bench, once");
      }
      // Only the two mode options get here, and the character after their dashes tells them apart.
      mode = argument[2] == 'c' ? kCheck : kBench;
    } else if (std::strcmp(argument, "--bench-time") == 0) {
      char* end = nullptr;
      // Without a following argument, end stays null; the first test of the condition below then
      // decides, before end is dereferenced. "250ms" is refused because end stops at the m, an
      // empty argument because end has not moved, and a number too big for long because strtol
      // returns a limit of long, which lies outside the range.
      const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (i + 1 == argc || end == argv[i + 1] || *end != '\0' || value < 1 || value > 60000) {
        return usage("--bench-time takes milliseconds, from 1 to 60000");
      }
      benchMilliseconds = static_cast<int>(value);
      // Steps over the value, which the next turn would otherwise take for the module's path.
      ++i;
    } else if (std::strcmp(argument, "--time-limit") == 0) {
      char* end = nullptr;
      // strtod takes exponents too, so 1e2 means 100 seconds; it also reads "inf", which the upper
      // bound refuses.
      const double value = i + 1 < argc ? std::strtod(argv[i + 1], &end) : 0;
      // Written so that NaN fails too.
      if (i + 1 == argc || end == argv[i + 1] || *end != '\0' || !(value >= 0.1 && value <= 3600)) {
        return usage("--time-limit takes seconds, from 0.1 to 3600");
      }
      seconds = value;
      ++i;
    } else if (std::strcmp(argument, "--json") == 0) {
      json = true;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // A lone "-" does not come here: it is taken as a module's path. The temporary string lives
      // until usage has returned, so the pointer into it holds while the message is printed.
      return usage((std::string("unknown option ") + argument).c_str());
    } else if (argument[0] == '\0' || path != nullptr) {
      // A second path is reported before an empty one, so an empty argument after a module gives
      // "give one module".
      return usage(path != nullptr ? "give one module" : "the module's path is empty");
    } else {
      path = argument;
    }
  }
  // The tests from here on wait for the end of the loop because options may come in any order:
  // --json may stand before the --check that it needs.
  if (path == nullptr) {
    return usage("give the module's path");
  }
  if (json && mode == kInspect) {
    return usage("--json goes with --check or --bench");
  }
  // Zero is outside the range that --bench-time accepts, so it can only mean that the option was
  // not given.
  if (benchMilliseconds != 0 && mode != kBench) {
    return usage("--bench-time goes with --bench");
  }
#if defined(_WIN32)
  if (mode != kInspect) {
    std::fprintf(stderr, "zorv-skiv-inspect: --check and --bench are POSIX only\n");
    return 2;
  }
  return inspectModule(path, seconds);
#else
  // Run as root, the module's code runs as nobody, who may neither signal the tool nor write to root's
  // terminal; where nobody cannot read the module, it stays root.
  if (geteuid() == 0 && readableByAll(path)) {
    runChildrenAs(kNobody, kNobody);
  }
  switch (mode) {
    case kCheck:
      return checkModule(path, json, seconds);
    case kBench:
      // The default is put in only here; set at the declaration, it would make every run without
      // --bench look as if --bench-time had been given.
      return benchModule(path, json, benchMilliseconds != 0 ? benchMilliseconds : kDefaultBenchMilliseconds,
                         seconds);
    case kInspect:
      break;
  }
  return inspectModule(path, seconds);
#endif
}
