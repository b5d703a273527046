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

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_SUMMARYTEXT_H
