// Small text helpers of the tool.
#ifndef ZORV_SKIV_TOOLS_LOG_TEXT_H
#define ZORV_SKIV_TOOLS_LOG_TEXT_H

#include <string>

namespace zorv {
namespace skiv {
namespace logtool {

// printf into a string. mingw's C++ runtime formats as C99 says (%zu, %lld), so its checks do too.
std::string format(const char* pattern, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TEXT_H
