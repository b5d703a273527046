/*
 * Takes a plugin through its life inside a child process and notes each step in the child's
 * report. bringUp fills the session, callHandler uses the handler pointers in it, tearDown deletes
 * the plugin, and countThreadsLeft compares the threads left with those noted before the factory
 * ran. The stage is entered before the module's code is called, because code that crashes or exits
 * leaves no later chance to say where it was. Exceptions caught from that code become report.text,
 * which holds one message at a time.
 */
#include "PluginSession.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "ThreadCensus.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

// The library file whose PluginLog the module resolves, or empty when it links none. Windows shows none:
// a module there binds the library's DLL by name, and inspect names no file for it.
std::string boundLibrary(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return {};
#else
  // The overload with an error code does not throw when the path cannot be made absolute; bringUp
  // calls this outside its try blocks.
  std::error_code status;
  return loadedObjectFile(pluginLogOf(std::filesystem::absolute(std::filesystem::u8path(path), status)));
#endif
}

}  // namespace

const char* pathLabel(int path) {
  return path == kCapturePath ? "capture" : "render";
}

bool bringUp(const std::string& path, ChildReport& report, PluginSession& session) {
  enterStage(report, Stage::kLoading);
  std::string error;
  if (!loadPluginModule(path, session.module, error)) {
    // Set for a failed load alone: inspectModule then prints the text by itself, without the
    // module and name lines.
    report.refused = 1;
    putText(report.text, error.c_str());
    return false;
  }
  // The name and the library are stored before the factory runs, so that they can still be shown
  // when it crashes or throws.
  putText(report.name, session.module.name);
  putText(report.library, boundLibrary(path).c_str());
  session.path = path;
  // Taken between loading and the factory: threads that loading itself started count as there
  // before, and are not held against the plugin.
  session.threadsBefore = threadsBeforePlugin();
  enterStage(report, Stage::kFactory);
  try {
    session.plugin = session.module.factory();
  } catch (...) {
    putText(report.text, (path + ": the plugin's factory threw " + describeCurrentException()).c_str());
    return false;
  }
  if (session.plugin == nullptr) {
    putText(report.text, factoryMadeNoPlugin(session.module).c_str());
    return false;
  }
  enterStage(report, Stage::kQueryInterface);
  HandlerCheck check;
  try {
    check = checkHandlers(session.module, *session.plugin);
  } catch (...) {
    putText(report.text,
            (path + ": the plugin's queryInterface threw " + describeCurrentException()).c_str());
    return false;
  }
  report.answers[kCapturePath] = static_cast<int32_t>(check.capture);
  report.answers[kRenderPath] = static_cast<int32_t>(check.render);
  std::string faults;
  // Each fault ends with a line feed, where inspectModule splits the text again: faults A and B
  // are stored as "A\nB\n".
  for (const std::string& fault : check.faults) {
    faults += fault + "\n";
  }
  putText(report.text, faults.c_str());
  // Comes after the answers and the faults are stored, since inspectModule takes it as the sign
  // that both can be read.
  report.pluginMade = 1;
  // The pointer is kept only for a sound answer. For a wrong or missing one it stays null, so
  // nothing is called through a badly cast pointer.
  if (check.capture == HandlerAnswer::kHandler) {
    session.capture =
        static_cast<IZorvRTCCaptureFrameHandler*>(session.plugin->queryInterface(kCaptureFrameHandlerId));
  }
  if (check.render == HandlerAnswer::kHandler) {
    session.render =
        static_cast<IZorvRTCRenderFrameHandler*>(session.plugin->queryInterface(kRenderFrameHandlerId));
  }
  return true;
}

void tearDown(ChildReport& report, PluginSession& session) {
  const std::string holder = loadedObjectFile(session.plugin);
  // Compares the file that holds the object's address with the one that holds the factory's. The
  // test for an empty name keeps two addresses without a known file from passing as equal. It must
  // come before the delete, which may end the process; describeEnd then uses the flag to explain
  // why.
  report.staticPlugin =
      !holder.empty() && holder == loadedObjectFile(reinterpret_cast<const void*>(session.module.factory));
  enterStage(report, Stage::kDestructor);
  try {
    delete session.plugin;
  } catch (...) {
    putText(report.text, ("the plugin's destructor threw " + describeCurrentException()).c_str());
    // Also tells inspectModule that the text now holds this exception and no longer
    // queryInterface's faults.
    report.threw = 1;
  }
  session.plugin = nullptr;
}

void countThreadsLeft(ChildReport& report, const PluginSession& session) {
  std::string plugin;
  std::string library;
  int unnamed = 0;
  for (const LeftThread& thread : threadsLeftRunning(session.threadsBefore, session.path)) {
    if (thread.routine.empty()) {
      ++unnamed;  // the plugin's: nothing shows that it is not
      continue;
    }
    std::string& list = thread.modules ? plugin : library;
    list += (list.empty() ? "" : "; ") + thread.routine;
  }
  if (unnamed > 0) {
    // One such thread gives "one that did not show where it started", three give "3 that did not
    // show where they started".
    const std::string untold = unnamed == 1
                                   ? std::string("one that did not show where it started")
                                   : std::to_string(unnamed) + " that did not show where they started";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds the signal that asks a thread for its stack until the thread enters code it
    // instruments, which a library's busy pool may never do: in this build such threads are told, not
    // blamed on the plugin.
    library +=
        (library.empty() ? "" : "; ") + untold + " (under ThreadSanitizer, which holds the asking signal)";
#else
    plugin += (plugin.empty() ? "" : "; ") + untold;
#endif
  }
  putText(report.pluginThreads, plugin.c_str());
  putText(report.libraryThreads, library.c_str());
}

// The handler of the path asked for must not be null: bringUp sets it only for a sound answer. On
// the capture path renderTime is not used.
bool callHandler(ChildReport& report, const PluginSession& session, int path, void* frame, void* renderTime) {
  const auto start = std::chrono::steady_clock::now();
  enterStage(report, Stage::kCall);
  try {
    if (path == kCapturePath) {
      session.capture->onCaptureFrame(frame);
    } else {
      session.render->onRenderFrame(frame, renderTime);
    }
  } catch (...) {
    putText(report.text,
            (std::string(pathLabel(path)) + " handler threw " + describeCurrentException()).c_str());
    report.threw = 1;
    return false;
  }
  // Leaves the call's stage at once, so that a crash from here on is put down to the plugin and
  // not to the handler. A call that threw has returned above and is neither timed nor counted.
  enterStage(report, Stage::kBetweenCalls);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  report.slowestCallUs = std::max(report.slowestCallUs, took.count());
  ++report.calls;
  return true;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
