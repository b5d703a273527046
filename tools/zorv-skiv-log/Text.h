// Small text helpers of the tool.
#ifndef ZORV_SKIV_TOOLS_LOG_TEXT_H
#define ZORV_SKIV_TOOLS_LOG_TEXT_H

#include <string>

namespace zorv {
namespace skiv {
namespace logtool {

// printf into a string.
std::string format(const char* pattern, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TEXT_H
