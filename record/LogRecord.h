// One line of the log, parsed against the record format
//   [YYYY-MM-DD hh:mm:ss.mmm|tag|base name:line|thread] message
// and the local times that records carry. The log reader and the example hosts read records through this
// one parser, in the log reader's namespace.
#ifndef ZORV_SKIV_RECORD_LOGRECORD_H
#define ZORV_SKIV_RECORD_LOGRECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {
namespace skiv {
namespace logtool {

// A record's local time as milliseconds since 1970-01-01 00:00:00.000 of the same clock.
using Millis = std::int64_t;

Millis toMillis(int year, int month, int day, int hour, int minute, int second, int millisecond);
// "hh:mm:ss.mmm", and "YYYY-MM-DD hh:mm:ss.mmm".
std::string formatTime(Millis time);
std::string formatDateTime(Millis time);
// "0.250 s", "12.5 s", "3 min 20 s" for a length of time.
std::string formatDuration(Millis length);

// The fields of a whole record; the views point into the line.
struct Record {
  Millis time = 0;
  std::string_view tag;
  std::string_view file;
  std::int32_t line = 0;
  std::int32_t thread = 0;
  std::string_view message;
};

enum class LineStatus {
  Record,    // a whole record
  Torn,      // a record cut short: the line ends inside it, or another record starts inside it
  Invalid,   // not a record
  Overlong,  // a line too long to hold in memory, left unread
};

struct ParsedLine {
  LineStatus status = LineStatus::Invalid;
  std::size_t column = 0;         // Torn and Invalid: where the line stops fitting the format
  const char* problem = nullptr;  // Torn and Invalid: what the format wanted there
  // Torn and Invalid: the offset of a whole record that starts later in the line, or npos.
  std::size_t recovered = std::string_view::npos;
  // Record: the tag holds '|', which the format cannot tell from its end. The fields are read with the
  // tag up to the first '|' after which a file name and ":line|thread] " follow.
  bool tagInexpressible = false;
  // Torn: the line ends inside the tag, as it does when the tag holds a line feed.
  bool endsInTag = false;
};

// Parses line (without its line feed). For Record, fills record. When a whole record starts later in
// a Torn or Invalid line, fills record with it and sets recovered.
ParsedLine parseLine(std::string_view line, Record& record);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_RECORD_LOGRECORD_H
