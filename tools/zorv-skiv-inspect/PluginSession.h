// The plugin as a child process brings it up: the module loaded, its plugin made, its handlers asked
// for, each step marked in the child's report so that a module that ends the child is named.
#ifndef ZORV_SKIV_TOOLS_INSPECT_PLUGINSESSION_H
#define ZORV_SKIV_TOOLS_INSPECT_PLUGINSESSION_H

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PluginModuleLoader.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {
namespace inspect {

// The two frame paths, as the checks and the reports name them.
enum FramePath { kCapturePath = 0, kRenderPath = 1 };
const char* pathLabel(int path);  // "capture" or "render"

struct PluginSession {
  LoadedPluginModule module;
  IZorvRTCAvPlugin* plugin = nullptr;
  IZorvRTCCaptureFrameHandler* capture = nullptr;
  IZorvRTCRenderFrameHandler* render = nullptr;
  std::string path;
  std::vector<int> threadsBefore;  // the child's threads once the module was loaded, before its factory
};

// Loads the module at path, makes its plugin and asks it for both handlers, the way the library does.
// False, with report.refused and report.text, when the module does not load or the factory makes no
// plugin. Fills in report.name, report.library and report.answers; the faults of queryInterface's
// answers go to report.text, one a line.
bool bringUp(const std::string& path, ChildReport& report, PluginSession& session);

// Deletes the plugin, first noting in report.staticPlugin whether it lies in the module's own storage.
void tearDown(ChildReport& report, PluginSession& session);

// After tearDown: the threads that run now and did not before the plugin was made, in
// report.pluginThreads and report.libraryThreads, each with the function it was started with.
void countThreadsLeft(ChildReport& report, const PluginSession& session);

// Calls the handler of path with frame (and, on the render path, renderTime). An exception is caught
// and named in report.text, with report.threw set. False when it threw. A call that returns counts in
// report.calls and report.slowestCallUs.
bool callHandler(ChildReport& report, const PluginSession& session, int path, void* frame, void* renderTime);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_PLUGINSESSION_H
