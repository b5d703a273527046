// Writes the run as a trace in the Chrome/Perfetto JSON trace event format: one process per file and
// one track per thread, a slice per call from its Enter to its end, and as instant events every
// message of the library (a failure, a note, or a frame that found its path disabled) and every record
// of another module. Events go out as they are found, so memory stays flat.
#ifndef ZORV_SKIV_TOOLS_LOG_TRACEWRITER_H
#define ZORV_SKIV_TOOLS_LOG_TRACEWRITER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Timeline.h"

namespace zorv {
namespace skiv {
namespace logtool {

class TraceWriter final : public TimelineListener {
 public:
  TraceWriter(std::ostream& out, std::vector<std::string> fileNames);

  void fileStarted(std::uint32_t file) override;
  void recordRead(const Record& record, const Classification& what, Position at) override;
  void callEnded(const Call& call) override;
  void messageRead(const Message& message) override;

  // Closes the JSON document; call once, after the last file.
  void finish();

  std::uint64_t slices() const { return sliceCount; }

 private:
  void startEvent();
  void writeCommon(const char* phase, Millis time, std::uint32_t file, std::int32_t thread);
  // text as a JSON string, with the tools' one rule for controls and bytes that are not UTF-8.
  void writeString(std::string_view text);

  std::ostream& out;
  std::vector<std::string> files;
  bool anyEvent = false;
  bool anyRecord = false;
  Millis origin = 0;                              // the first record's time is 0 on the trace's clock
  std::unordered_set<std::int32_t> namedThreads;  // of the current file
  std::uint64_t sliceCount = 0;
  std::string scratch;  // the string being escaped, kept to reuse its memory
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TRACEWRITER_H
