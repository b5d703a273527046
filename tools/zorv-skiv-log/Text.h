// Small text helpers of the tool.
#ifndef ZORV_SKIV_TOOLS_LOG_TEXT_H
#define ZORV_SKIV_TOOLS_LOG_TEXT_H

#include <string>

#include "ToolText.h"

namespace zorv {
namespace skiv {
namespace logtool {

using tooltext::format;  // printf into a string

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TEXT_H
