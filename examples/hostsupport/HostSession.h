// What every example host does around its engine, in one place: read the command line, choose the
// plugins, load the library, make the manager and register the plugins with it, and in the end print
// the summary.
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTSESSION_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTSESSION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HostPlugins.h"
#include "ManagerLibrary.h"
#include "RunSummary.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv::skiv::examples {

class HostSession {
 public:
  explicit HostSession(std::string defaultPlugins) : options(std::move(defaultPlugins)) {}

  // Applies the host's own options and the host options, chooses the sample plugins and the mask, loads
  // the library and then the plugin modules, and checks that each module binds that library.
  // Returns -1 to go on, else the status to exit with: 0 after --help, 2 for bad usage, a library or a
  // module that cannot be used (said on stderr in one line).
  int parse(int argc, char** argv, std::vector<CommandOption> table, const std::function<void()>& printHelp);

  // Loads the library, notes the log files, makes the manager and registers the plugins with it. False,
  // with a one-line message on stderr, when the library or a plugin module cannot be used; the manager
  // is released again then.
  bool createManager();
  IZorvRTCAvPluginManager& manager() const { return *created; }

  // For a host whose zorvskivfilter elements make the manager and register the plugins: what they are
  // to register; watchLog before the elements leave NULL; pluginsRegistered once they have, while the
  // manager lives.
  void handPluginsTo(std::vector<std::pair<std::string, PluginFactory>>& own,
                     std::vector<std::string>& modules) const {
    plugins.handTo(own, modules);
  }
  void watchLog();
  void pluginsRegistered();

  // Once the manager is released: frames and rate per path, the plugins' results, this run's records,
  // and the signal that stopped the run early, if one did.
  void printSummary(const std::string& title, double seconds, const std::vector<PathFrames>& paths) const;
  // The status to exit with after the summary: 1 instead of 0 under --strict when the library recorded
  // a failure or refusal of a plugin in this run.
  int finalStatus(int status) const;

  HostOptions options;

 private:
  HostPlugins plugins;
  CreateManager factory = nullptr;  // the library's, once parse has loaded it
  std::unique_ptr<LogWatch> log;
  IZorvRTCAvPluginManager* created = nullptr;
  mutable long pluginFaults = 0;  // from the summary
};

// Creates an output directory that an option names, if missing. False, with a one-line message on
// stderr that names what it is for, when it cannot.
bool createOutputDirectory(const std::string& path, const char* what);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTSESSION_H
