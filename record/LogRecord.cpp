#include "LogRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::size_t kStampLength = 25;  // "[YYYY-MM-DD hh:mm:ss.mmm|"
constexpr char kStampShape[] = "[dddd-dd-dd dd:dd:dd.ddd|";
// How many '|' in a tag are tried; each try reads the rest of the line once, so a line of many '|'
// stays linear.
constexpr int kTagBarsTried = 16;
// How many later record starts a torn line is searched for a whole record.
constexpr int kRecoveryAttempts = 64;

// What the format wants at each byte of the time stamp.
const char* stampProblem(std::size_t column) {
  static const char* const kProblems[kStampLength] = {
      "'[' at the start",         "a four-digit year",        "a four-digit year",
      "a four-digit year",        "a four-digit year",        "'-' after the year",
      "a two-digit month",        "a two-digit month",        "'-' after the month",
      "a two-digit day",          "a two-digit day",          "' ' after the date",
      "a two-digit hour",         "a two-digit hour",         "':' after the hour",
      "two-digit minutes",        "two-digit minutes",        "':' after the minutes",
      "two-digit seconds",        "two-digit seconds",        "'.' after the seconds",
      "three-digit milliseconds", "three-digit milliseconds", "three-digit milliseconds",
      "'|' after the time"};
  return kProblems[column];
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int number(std::string_view text, std::size_t at, std::size_t length) {
  int value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value = value * 10 + (text[at + i] - '0');
  }
  return value;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when a time stamp's shape starts at line[at], digits unchecked for range.
bool stampShapeAt(std::string_view line, std::size_t at) {
  if (line.size() - at < kStampLength) {
    return false;
  }
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const char want = kStampShape[i];
    if (want == 'd' ? !isDigit(line[at + i]) : line[at + i] != want) {
      return false;
    }
  }
  return true;
}

std::size_t findRecordStart(std::string_view line, std::size_t from) {
  while (from < line.size()) {
    const void* found = std::memchr(line.data() + from, '[', line.size() - from);
    if (found == nullptr) {
      return std::string_view::npos;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    if (stampShapeAt(line, at)) {
      return at;
    }
    from = at + 1;
  }
  return std::string_view::npos;
}

enum class Fit { Match, Cut, Mismatch };

// Reads a signed decimal as %d prints an int32: no '+', no leading zeros, no "-0".
Fit readDecimal(std::string_view line, std::size_t& at, std::int32_t& value) {
  bool negative = false;
  if (at < line.size() && line[at] == '-') {
    negative = true;
    ++at;
  }
  if (at >= line.size()) {
    return Fit::Cut;
  }
  if (!isDigit(line[at])) {
    return Fit::Mismatch;
  }
  const std::size_t first = at;
  std::int64_t magnitude = 0;
  while (at < line.size() && isDigit(line[at])) {
    magnitude = magnitude * 10 + (line[at] - '0');
    if (magnitude > 2147483648LL) {
      return Fit::Mismatch;
    }
    ++at;
  }
  if ((line[first] == '0' && at - first > 1) || (negative && magnitude == 0) ||
      magnitude > (negative ? 2147483648LL : 2147483647LL)) {
    return Fit::Mismatch;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return Fit::Match;
}

Fit expect(std::string_view line, std::size_t& at, char wanted) {
  if (at >= line.size()) {
    return Fit::Cut;
  }
  return line[at++] == wanted ? Fit::Match : Fit::Mismatch;
}

// Tries ":line|thread] " at the colon; on a match, at is where the message starts.
Fit readLocator(std::string_view line, std::size_t colon, std::size_t& at, Record& record) {
  at = colon + 1;
  Fit fit = readDecimal(line, at, record.line);
  if (fit == Fit::Match) {
    fit = expect(line, at, '|');
  }
  if (fit == Fit::Match) {
    fit = readDecimal(line, at, record.thread);
  }
  if (fit == Fit::Match) {
    fit = expect(line, at, ']');
  }
  if (fit == Fit::Match) {
    fit = expect(line, at, ' ');
  }
  return fit;
}

ParsedLine problem(LineStatus status, std::size_t column, const char* what) {
  ParsedLine parsed;
  parsed.status = status;
  parsed.column = column;
  parsed.problem = what;
  return parsed;
}

// Reads "base name:line|thread] message" from baseStart to the end of the line.
ParsedLine parseSource(std::string_view line, std::size_t baseStart, Record& record,
                       std::size_t& messageStart) {
  // The base name may hold ':' itself, but no '|': the first colon that ":line|thread] " follows, before
  // the next '|', ends it.
  const std::size_t searchEnd = std::min(line.size(), line.find('|', baseStart));
  bool cut = false;
  bool anyColon = false;
  for (std::size_t colon = line.find(':', baseStart); colon != std::string_view::npos && colon < searchEnd;
       colon = line.find(':', colon + 1)) {
    anyColon = true;
    std::size_t at = 0;
    const Fit fit = readLocator(line, colon, at, record);
    if (fit == Fit::Match) {
      record.file = line.substr(baseStart, colon - baseStart);
      record.message = line.substr(at);
      messageStart = at;
      if (!record.message.empty() && isSpace(record.message.back())) {
        return problem(LineStatus::Invalid, line.size() - 1,
                       record.message.back() == '\r'
                           ? "no carriage return at the end (was the file converted to CRLF line ends?)"
                           : "no white space at the end of the message");
      }
      if (record.message.find('\0') != std::string_view::npos) {
        return problem(LineStatus::Invalid, at + record.message.find('\0'), "no NUL byte in the message");
      }
      ParsedLine parsed;
      parsed.status = LineStatus::Record;
      return parsed;
    }
    cut = cut || fit == Fit::Cut;
  }
  if (cut || (!anyColon && searchEnd == line.size())) {
    return problem(LineStatus::Torn, line.size(), "the rest of the source location, \":line|thread] \"");
  }
  return problem(LineStatus::Invalid, baseStart, "a file name, then \":line|thread] \"");
}

// Parses one record that fills the whole line, without looking for records inside its message.
ParsedLine parseOne(std::string_view line, Record& record, std::size_t& messageStart) {
  if (line.empty()) {
    return problem(LineStatus::Invalid, 0, "a record, not an empty line");
  }
  for (std::size_t i = 0; i < kStampLength; ++i) {
    if (i >= line.size()) {
      return problem(i == 0 ? LineStatus::Invalid : LineStatus::Torn, i, stampProblem(i));
    }
    const char want = kStampShape[i];
    if (want == 'd' ? !isDigit(line[i]) : line[i] != want) {
      return problem(LineStatus::Invalid, i, stampProblem(i));
    }
  }
  const int year = number(line, 1, 4);
  const int month = number(line, 6, 2);
  const int day = number(line, 9, 2);
  const int hour = number(line, 12, 2);
  const int minute = number(line, 15, 2);
  const int second = number(line, 18, 2);
  if (month < 1 || month > 12) {
    return problem(LineStatus::Invalid, 6, "a month from 01 to 12");
  }
  if (day < 1 || day > daysInMonth(year, month)) {
    return problem(LineStatus::Invalid, 9, "a day that the month has");
  }
  if (hour > 23) {
    return problem(LineStatus::Invalid, 12, "an hour from 00 to 23");
  }
  if (minute > 59) {
    return problem(LineStatus::Invalid, 15, "minutes from 00 to 59");
  }
  if (second > 59) {
    return problem(LineStatus::Invalid, 18, "seconds from 00 to 59");
  }
  record.time = toMillis(year, month, day, hour, minute, second, number(line, 21, 3));

  // The tag ends at the first '|' unless the tag holds '|' itself, which the format cannot express:
  // then at the first later '|' after which the rest of the record follows.
  ParsedLine first;
  std::size_t tagEnd = line.find('|', kStampLength);
  for (int attempt = 0;; ++attempt, tagEnd = line.find('|', tagEnd + 1)) {
    if (tagEnd == std::string_view::npos) {
      if (attempt > 0) {
        return first;
      }
      ParsedLine cut = problem(LineStatus::Torn, line.size(), "the rest of the tag and '|'");
      cut.endsInTag = true;
      return cut;
    }
    // A tag that holds the start of another record is a record cut short, not a tag with '|'.
    if (attempt > 0 && findRecordStart(line.substr(0, tagEnd), kStampLength) != std::string_view::npos) {
      return first;
    }
    ParsedLine parsed = parseSource(line, tagEnd + 1, record, messageStart);
    if (parsed.status == LineStatus::Record) {
      record.tag = line.substr(kStampLength, tagEnd - kStampLength);
      parsed.tagInexpressible = attempt > 0;
      return parsed;
    }
    if (attempt == 0) {
      first = parsed;
    }
    if (first.status == LineStatus::Torn || attempt >= kTagBarsTried) {
      return first;
    }
  }
}

}  // namespace

Millis toMillis(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Days since 1970-01-01 in the proleptic Gregorian calendar, from a year that starts in March.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millisecond;
}

namespace {

void civil(Millis time, int& year, int& month, int& day, int& hour, int& minute, int& second,
           int& millisecond) {
  std::int64_t days = time >= 0 ? time / 86400000 : (time - 86399999) / 86400000;
  std::int64_t rest = time - days * 86400000;
  millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  second = static_cast<int>(rest % 60);
  minute = static_cast<int>(rest / 60 % 60);
  hour = static_cast<int>(rest / 3600);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string formatTime(Millis time) {
  int year, month, day, hour, minute, second, millisecond;
  civil(time, year, month, day, hour, minute, second, millisecond);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, millisecond);
  return text;
}

std::string formatDateTime(Millis time) {
  int year, month, day, hour, minute, second, millisecond;
  civil(time, year, month, day, hour, minute, second, millisecond);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute,
                second, millisecond);
  return text;
}

std::string formatDuration(Millis length) {
  char text[48];
  if (length < 10000) {
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(length) / 1000.0);
  } else if (length < 120000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(length) / 1000.0);
  } else if (length < 7200000) {
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(length / 60000),
                  static_cast<long long>(length / 1000 % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(length / 3600000),
                  static_cast<long long>(length / 60000 % 60));
  }
  return text;
}

ParsedLine parseLine(std::string_view line, Record& record) {
  std::size_t messageStart = 0;
  ParsedLine parsed = parseOne(line, record, messageStart);
  const bool cutShort = parsed.status != LineStatus::Record;
  std::size_t start;
  if (parsed.status == LineStatus::Record) {
    start = findRecordStart(line, messageStart);
    if (start == std::string_view::npos) {
      return parsed;
    }
    parsed = problem(LineStatus::Torn, start, "the rest of the message, not another record");
  } else {
    start = findRecordStart(line, 1);
  }
  // A whole record after the cut: the first start whose record runs to the end of the line.
  for (int attempt = 0; start != std::string_view::npos && attempt < kRecoveryAttempts; ++attempt) {
    Record tail;
    std::size_t tailMessage = 0;
    if (parseOne(line.substr(start), tail, tailMessage).status == LineStatus::Record) {
      const std::size_t next = findRecordStart(line, start + tailMessage);
      if (next == std::string_view::npos) {
        // What comes before the whole record is a record cut short, or no record at all.
        Record head;
        std::size_t headMessage = 0;
        const ParsedLine before = parseOne(line.substr(0, start), head, headMessage);
        if (cutShort && before.status == LineStatus::Torn) {
          parsed = problem(LineStatus::Torn, start, before.problem);
        }
        record = tail;
        parsed.recovered = start;
        return parsed;
      }
      start = next;
    } else {
      start = findRecordStart(line, start + 1);
    }
  }
  return parsed;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
