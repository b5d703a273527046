// The call-site table: every record call in the library's sources, generated at build time by
// GenerateCallSites.cmake, so that a record's file and line say which operation wrote it.
#ifndef ZORV_SKIV_TOOLS_LOG_CALLSITES_H
#define ZORV_SKIV_TOOLS_LOG_CALLSITES_H

#include <cstddef>
#include <cstdint>

namespace zorv {
namespace skiv {
namespace logtool {

// What a record means: an operation's entry, its normal exit, or any other message, named by its text.
enum class RecordKind { Enter, Exit, Failure };

// One record call.
struct CallSite {
  const char* file;       // base name, as records show it
  std::int32_t line;      // first line of the call
  std::int32_t lastLine;  // last line: for a wrapped macro call, gcc gives the first, clang the last
  const char* operation;  // the enclosing function, qualified by its class as the source writes it
  RecordKind kind;
  const char* tag;      // null when the call computes it
  const char* message;  // as the file shows it, trailing white space dropped; null when computed
  bool formatted;       // message is a printf format: only the text before its first '%' is fixed
};

extern const CallSite kCallSites[];
extern const std::size_t kCallSiteCount;

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CALLSITES_H
