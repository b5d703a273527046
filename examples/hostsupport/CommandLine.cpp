/*
 * Turns argv into settings by walking it once and running, for each option, the callback that its
 * table row holds. A host supplies its own rows, addHostOptions appends the shared ones, and those
 * shared callbacks write straight into one HostOptions through a captured reference. Settings
 * therefore change as the walk goes, and those stored before a bad argument stay stored. The text
 * parsers check the whole text and its range before they touch their output.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExampleBuild.h"
#include "SamplePlugins.h"

namespace zorv::skiv::examples {

CommandLineResult parseCommandLine(int argc, char** argv, const std::vector<CommandOption>& table,
                                   const std::function<void()>& printHelp) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      printHelp();
      return CommandLineResult::kHelpShown;
    }
    if (std::strncmp(argument, "--", 2) != 0) {
      std::fprintf(stderr, "unexpected argument '%s'; see --help\n", argument);
      return CommandLineResult::kBadUsage;
    }
    const CommandOption* match = nullptr;
    // The search runs to the end of the table, so of two rows with the same name the later one is
    // used.
    for (const CommandOption& candidate : table) {
      if (std::strcmp(argument, candidate.name) == 0) {
        match = &candidate;
      }
    }
    if (match == nullptr) {
      std::fprintf(stderr, "unknown option %s; see --help\n", argument);
      return CommandLineResult::kBadUsage;
    }
    const char* value = nullptr;
    if (match->takesValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value; see --help\n", argument);
        return CommandLineResult::kBadUsage;
      }
      // Takes the next argument whatever it looks like: "--library --strict" makes "--strict" the
      // path. Stepping i past it keeps the loop from reading the value as an option.
      value = argv[++i];
    }
    if (!match->apply(value)) {
      std::fprintf(stderr, "bad value for %s: '%s'; see --help\n", argument, value != nullptr ? value : "");
      return CommandLineResult::kBadUsage;
    }
  }
  return CommandLineResult::kRun;
}

bool parseNumber(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // end == text means that no number was read, as for an empty text, and a character left at end
  // refuses "12px". The range test is a negated "inside" because strtod accepts "nan", for which
  // both comparisons are false. out keeps its old value on a refusal.
  if (end == text || *end != '\0' || !(value >= low && value <= high)) {
    return false;
  }
  out = value;
  return true;
}

bool parseCount(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // For a number too large for long, strtol returns LONG_MAX or LONG_MIN, which the range refuses
  // unless the limit is that very value.
  if (end == text || *end != '\0' || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

namespace {

// X,Y,W,H in pixels, W and H above 0.
bool parseRect(const char* text, PixelRect& out) {
  long x = 0, y = 0, width = 0, height = 0;
  int used = 0;
  // %n stores how many characters were read and does not add to the count of 4. "10,20,300,200"
  // sets used to 13, where the text ends; with an "x" after it, text[13] is that "x" and the text
  // is refused. used is read only after all four numbers matched.
  if (std::sscanf(text, "%ld,%ld,%ld,%ld%n", &x, &y, &width, &height, &used) != 4 || text[used] != '\0') {
    return false;
  }
  const long limit = 65535;
  // Checked while the values are still long, so that the casts to int32_t below lose nothing.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > limit || y > limit || width > limit ||
      height > limit) {
    return false;
  }
  out = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(width),
         static_cast<int32_t>(height)};
  return true;
}

}  // namespace

// The callback holds a reference, so out must outlive it. Its row needs takesValue set, because a
// null value cannot be assigned to a string.
std::function<bool(const char* value)> textOption(std::string& out) {
  return [&out](const char* value) {
    out = value;
    return !out.empty();
  };
}

HostOptions::HostOptions(std::string defaultPlugins)
    : plugins(std::move(defaultPlugins)), library(kBuiltLibrary) {}

std::string HostOptions::watchedLogDirectory() const {
  if (!logDirectory.empty()) {
    return logDirectory;
  }
  return libraryGiven ? std::string() : std::string(kBuiltLogDirectory);
}

// The callbacks refer to options, which must stay in place until parsing is over. A repeated
// option replaces the earlier value, except --plugin-module, which adds to the list.
void addHostOptions(std::vector<CommandOption>& table, HostOptions& options) {
  table.push_back({"--plugins", true, [&options](const char* value) {
                     options.plugins = value;
                     return true;
                   }});
  table.push_back({"--plugin-module", true, [&options](const char* value) {
                     options.modules.push_back(value);
                     return *value != '\0';
                   }});
  table.push_back({"--library", true, [&options](const char* value) {
                     options.library = value;
                     options.libraryGiven = true;
                     return *value != '\0';
                   }});
  // Leaves libraryGiven alone, so without --library watchedLogDirectory still answers with this
  // build's directory.
  table.push_back({"--checked", false, [&options](const char*) {
                     options.library = kBuiltCheckedLibrary;  // logs where the default one does
                     return true;
                   }});
  table.push_back({"--log-dir", true, [&options](const char* value) {
                     options.logDirectory = value;
                     return *value != '\0';
                   }});
  table.push_back({"--mask", true, [&options](const char* value) { return parseRect(value, options.mask); }});
  table.push_back({"--strict", false, [&options](const char*) {
                     options.strict = true;
                     return true;
                   }});
}

void printHostOptionsHelp() {
  std::printf("  --plugins LIST      comma-separated sample plugins, or none:\n");
  for (std::size_t i = 0; i < kSamplePluginCount; ++i) {
    std::printf("                        %-15s %s: %s\n", kSamplePlugins[i].key, kSamplePlugins[i].path,
                kSamplePlugins[i].description);
  }
  std::printf(
      "  --plugin-module PATH\n"
      "                      also register the plugin of the module at PATH, under the name it\n"
      "                      declares; repeatable. A module that cannot be used ends the run (2).\n"
      "  --mask X,Y,W,H      the privacy mask's rectangle, in luma pixels\n"
      "  --library PATH      the plugin manager library to load; default:\n"
      "                        %s\n"
      "  --checked           load this build's checked library, which names the host's mistakes\n"
      "  --log-dir DIR       create DIR, where that library was built to log (default, for the default\n"
      "                      library only: %s); it does not move the log, whose file the summary names\n"
      "  --strict            exit 1 when the library recorded a failure or refusal of a plugin\n",
      kBuiltLibrary, kBuiltLogDirectory);
}

}  // namespace zorv::skiv::examples
