// Plain inspect, and the probe that --check and --bench start with.
#include <cstdio>

#include "Modes.h"
#include "PluginSession.h"
#include "Report.h"

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

const char* describe(int32_t answer) {
  switch (static_cast<HandlerAnswer>(answer)) {
    case HandlerAnswer::kHandler:
      return "yes";
    case HandlerAnswer::kWrong:
      return "WRONG";
    case HandlerAnswer::kNone:
      break;
  }
  return "no";
}

}  // namespace

ChildOutcome probeModule(const std::string& path, double seconds) {
  return runInChild(
      [&path](ChildReport& report) {
        PluginSession session;
        if (bringUp(path, report, session)) {
          tearDown(report, session);
        }
      },
      seconds);
}

std::string probeVerdict(const ChildOutcome& probe, double seconds) {
  const ChildReport& report = probe.report;
  std::string verdict = describeEnd(probe, "a handler", "", seconds);
  if (!verdict.empty()) {
    return verdict;
  }
  if (report.pluginMade == 0) {
    return report.text;  // the factory made none or threw; the loader's line names the path itself
  }
  if (report.threw != 0) {
    return report.text;
  }
  if (report.staticPlugin != 0) {
    return "the factory's object lies in the module's own storage: it was not made with new, and the "
           "library deletes it";
  }
  return {};
}

int inspectModule(const std::string& path, double seconds) {
  const ChildOutcome probe = probeModule(path, seconds);
  const ChildReport& report = probe.report;
  if (report.refused != 0) {
    std::fprintf(stderr, "%s\n", escapeForTerminal(report.text).c_str());
    return 1;
  }
  std::printf("module: %s\n", escapeForTerminal(path).c_str());
  if (report.name[0] != '\0') {
    std::printf("name: %s\n", escapeForTerminal(report.name).c_str());
#if !defined(_WIN32)
    std::printf("library: %s\n", report.library[0] != '\0'
                                     ? escapeForTerminal(report.library).c_str()
                                     : "none (the module does not link libzorv_skiv_plugin_manager)");
#endif
  }
  const std::string verdict = probeVerdict(probe, seconds);
  if (report.pluginMade != 0) {  // the answers are known, whatever deleting the plugin did
    std::printf("capture handler: %s\nrender handler: %s\n", describe(report.answers[kCapturePath]),
                describe(report.answers[kRenderPath]));
  }
  // The loader's lines and the answers' faults name the path already; the others do not.
  const bool named = report.pluginMade == 0 && describeEnd(probe, "", "", seconds).empty();
  if (!verdict.empty()) {
    std::fprintf(stderr, "%s%s\n", named ? "" : (escapeForTerminal(path) + ": ").c_str(),
                 escapeForTerminal(verdict).c_str());
  }
  // queryInterface's faults, one a line; the text holds the destructor's exception instead when it threw.
  const std::string faults = report.pluginMade != 0 && report.threw == 0 ? report.text : "";
  for (std::size_t start = 0; start < faults.size();) {
    const std::size_t end = faults.find('\n', start);
    std::fprintf(stderr, "%s\n", escapeForTerminal(faults.substr(start, end - start)).c_str());
    start = end == std::string::npos ? faults.size() : end + 1;
  }
  return verdict.empty() && faults.empty() ? 0 : 1;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
