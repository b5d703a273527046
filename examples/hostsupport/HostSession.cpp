#include "HostSession.h"

#include <cstdio>
#include <filesystem>

#include "HostProcess.h"
#include "SamplePlugins.h"

namespace zorv::skiv::examples {

int HostSession::parse(int argc, char** argv, std::vector<CommandOption> table,
                       const std::function<void()>& printHelp) {
  addHostOptions(table, options);
  switch (parseCommandLine(argc, argv, table, printHelp)) {
    case CommandLineResult::kHelpShown:
      return 0;
    case CommandLineResult::kBadUsage:
      return 2;
    case CommandLineResult::kRun:
      break;
  }
  std::string error;
  if (!plugins.addSamples(options.plugins, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // The library first: a module that needs it by its SONAME then binds this copy, not one of its own
  // runtime path, so that its records reach the log that this host opens.
  factory = loadManagerFactory(options.library, error);
  // The order of the three steps counts: each runs only if the one before succeeded, so error
  // holds the reason of the first failure.
  if (factory == nullptr || !plugins.addModules(options.modules, error) ||
      !plugins.checkLibraryBinding(pluginLogOf(options.library), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  setPrivacyMask(options.mask);
  return -1;
}

bool HostSession::createManager() {
  std::string error;
  const CreateManager create = factory != nullptr ? factory : loadManagerFactory(options.library, error);
  if (create == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Made before create(), so that the log files are noted before this manager opens its own.
  log = std::make_unique<LogWatch>(options.watchedLogDirectory());
  created = create();
  log->findOpenedFile();  // while the manager lives: release closes the log
  if (!plugins.registerWith(*created, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    // The pointer is not cleared, so manager() must not be used after a false return.
    created->release();  // deletes what was registered and closes the log
    return false;
  }
  return true;
}

void HostSession::watchLog() {
  log = std::make_unique<LogWatch>(options.watchedLogDirectory());
}

void HostSession::pluginsRegistered() {
  plugins.markRegistered();
  log->findOpenedFile();  // while the manager lives: release closes the log
}

void HostSession::printSummary(const std::string& title, double seconds,
                               const std::vector<PathFrames>& paths) const {
  pluginFaults = examples::printSummary(stdout, title, seconds, paths, plugins, *log);
  if (const int signal = stopSignal(); signal != 0) {
    std::printf(
        "  stopped by %s: the frames stopped, then the paths were disabled and the manager released\n",
        signalName(signal));
  }
}

int HostSession::finalStatus(int status) const {
  // Only a status of 0 is replaced; a host's own failure status passes through unchanged.
  if (status == 0 && options.strict && pluginFaults > 0) {
    std::fprintf(stderr, "--strict: the library recorded %ld %s of plugins\n", pluginFaults,
                 pluginFaults == 1 ? "failure or refusal" : "failures and refusals");
    return 1;
  }
  return status;
}

bool createOutputDirectory(const std::string& path, const char* what) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  // Tests the error code and not the return value, which is also false when the directory already
  // exists.
  if (made) {
    std::fprintf(stderr, "cannot create the %s directory %s: %s\n", what, path.c_str(),
                 made.message().c_str());
    return false;
  }
  return true;
}

}  // namespace zorv::skiv::examples
