// The words that the summary's warnings and renderers share: the paths' names and their calls.
#ifndef ZORV_SKIV_TOOLS_LOG_SUMMARYTEXT_H
#define ZORV_SKIV_TOOLS_LOG_SUMMARYTEXT_H

#include <cstdint>
#include <string>

#include "PrintableText.h"
#include "Tally.h"

namespace zorv {
namespace skiv {
namespace logtool {

inline const char* pathName(TallyCounts::Path path) {
  return path == TallyCounts::kCapture ? "capture" : "render";
}
inline const char* enableName(TallyCounts::Path path) {
  return path == TallyCounts::kCapture ? "enableCapture" : "enableRender";
}
inline const char* pluginsName(TallyCounts::Path path) {
  return path == TallyCounts::kCapture ? "setCapturePlugins" : "setRenderPlugins";
}

// "1 call", "3 calls".
inline std::string plural(std::uint64_t count, const char* noun) {
  return format("%llu %s%s", static_cast<unsigned long long>(count), noun, count == 1 ? "" : "s");
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_SUMMARYTEXT_H
