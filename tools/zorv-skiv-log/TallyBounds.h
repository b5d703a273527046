// The bounds and the texts that the tally's files share.
#ifndef ZORV_SKIV_TOOLS_LOG_TALLYBOUNDS_H
#define ZORV_SKIV_TOOLS_LOG_TALLYBOUNDS_H

#include <cstddef>
#include <string_view>

namespace zorv {
namespace skiv {
namespace logtool {

// Bounds that keep the tally's memory flat however long the log.
inline constexpr std::size_t kRegistrationLimit = 500;
inline constexpr std::size_t kSwitchLimit = 64;
inline constexpr std::size_t kTagLimit = 256;
// The checked library's tag, and the record of another copy of the library, around its path.
inline constexpr std::string_view kCheckTag = "rtc plugin check";
inline constexpr std::string_view kOtherCopy = "another copy of this library is loaded: ";
inline constexpr std::string_view kOtherCopyEnd = ": records of modules bound to it do not reach this log";

// What a frame call may take at the frame rate of a video call.
inline constexpr int kBudgetFps = 30;
inline constexpr double kFrameBudgetMillis = 1000.0 / kBudgetFps;

// Texts of the log that the tally keeps (tags, failures, refusals) are cut to this many bytes.
inline constexpr std::size_t kTextKept = 256;
inline constexpr std::size_t kInnerOutcomesKept = 4096;
inline constexpr std::size_t kFoundLimit = 100;
inline constexpr std::size_t kThreadStretchLimit = 256;

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TALLYBOUNDS_H
