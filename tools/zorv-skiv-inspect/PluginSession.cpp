#include "PluginSession.h"

#include <exception>
#include <filesystem>
#include <typeinfo>

#if defined(__GLIBCXX__)
#include <cxxabi.h>

#include <cstdlib>
#endif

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
  std::error_code status;
  return loadedObjectFile(pluginLogOf(std::filesystem::absolute(std::filesystem::u8path(path), status)));
#endif
}

// The demangled name of a type.
std::string typeName(const std::type_info& type) {
#if defined(__GLIBCXX__)
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (readable != nullptr) {
    std::string name = readable;
    std::free(readable);
    return name;
  }
#endif
  return type.name();
}

// What the exception in flight is: its type and, for a std::exception, its text.
std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    return typeName(typeid(error)) + ": " + error.what();
  } catch (...) {
#if defined(__GLIBCXX__)
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      return "an exception of type " + typeName(*type);
    }
#endif
    return "an exception that is not a std::exception";
  }
}

}  // namespace

const char* pathLabel(int path) {
  return path == kCapturePath ? "capture" : "render";
}

bool bringUp(const std::string& path, ChildReport& report, PluginSession& session) {
  enterStage(report, Stage::kLoading);
  std::string error;
  if (!loadPluginModule(path, session.module, error)) {
    report.refused = 1;
    putText(report.text, error.c_str());
    return false;
  }
  putText(report.name, session.module.name);
  putText(report.library, boundLibrary(path).c_str());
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
  for (const std::string& fault : check.faults) {
    faults += fault + "\n";
  }
  putText(report.text, faults.c_str());
  report.pluginMade = 1;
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
  report.staticPlugin =
      !holder.empty() && holder == loadedObjectFile(reinterpret_cast<const void*>(session.module.factory));
  enterStage(report, Stage::kDestructor);
  try {
    delete session.plugin;
  } catch (...) {
    putText(report.text, ("the plugin's destructor threw " + describeCurrentException()).c_str());
    report.threw = 1;
  }
  session.plugin = nullptr;
}

bool callHandler(ChildReport& report, const PluginSession& session, int path, void* frame, void* renderTime) {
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
  enterStage(report, Stage::kBetweenCalls);
  return true;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
