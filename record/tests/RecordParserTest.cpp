// Lines against the record format, and the local times that records carry.
#include <gtest/gtest.h>

#include <string>

#include "LogRecord.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Pins the record parser and its time functions to exact results. A table checks the status of
// each line, the column where a bad one stops fitting, and whether a later whole record is
// recovered; the other tests check field values, long fields, a tag that holds a bar, and calendar
// arithmetic with its way back to text. One well-formed line is shared: the table appends it to
// broken text, and the recovery checks look for its message and line number. It must stay defined
// above the table, whose initialisation copies it.
const std::string kWhole =
    "[2026-12-23 10:45:01.102|rtc plugin log|ZorvSKIVAvPluginManager.cpp:40|4711] Enter >>>>";

struct LineCase {
  const char* name;
  std::string line;
  LineStatus status;
  std::size_t column;  // for Torn and Invalid
  bool recovers;       // a whole record follows the fault
};
// Columns count from 0. A line that just ends is torn at its length: "[2026-12-23 10:4" gives 16.
// One cut by another record is torn where that record's '[' stands: 27 characters up to the base
// name plus "f.c" give 30. An out-of-range month, day or hour is reported at its first digit, but
// a bad line number at the start of the base name, 27, not at the number, 29. A message may be
// empty but may not end in a space or carriage return.
const LineCase kLineCases[] = {
    {"whole record", kWhole, LineStatus::Record, 0, false},
    {"empty message", "[2026-12-23 10:45:01.102|t|f.cpp:1|2] ", LineStatus::Record, 0, false},
    {"negative line and thread", "[2026-12-23 10:45:01.102|t|f.cpp:-5|-7] x", LineStatus::Record, 0, false},
    {"colon in the base name", "[2026-12-23 10:45:01.102|t|a:b.cpp:12|3] m", LineStatus::Record, 0, false},
    {"empty tag and base name", "[2026-12-23 10:45:01.102||:12|3] m", LineStatus::Record, 0, false},
    {"leap day", "[2024-02-29 00:00:00.000|t|f:1|2] m", LineStatus::Record, 0, false},
    {"message with brackets", "[2026-12-23 10:45:01.102|t|f:1|2] a] b|c [d", LineStatus::Record, 0, false},
    {"cut in the time", "[2026-12-23 10:4", LineStatus::Torn, 16, false},
    {"cut in the base name", "[2026-12-23 10:45:01.102|t|ZorvSKIV", LineStatus::Torn, 35, false},
    {"cut after the thread", "[2026-12-23 10:45:01.102|t|f.cpp:12|47", LineStatus::Torn, 38, false},
    {"cut, then a whole record", "[2026-12-23 10:45:01.102|t|f.cpp:1|2] Ent" + kWhole, LineStatus::Torn, 41,
     true},
    {"cut in the location, then a whole record", "[2026-12-23 10:45:01.102|t|f.c" + kWhole, LineStatus::Torn,
     30, true},
    {"text, then a whole record", "garbage" + kWhole, LineStatus::Invalid, 0, true},
    {"empty line", "", LineStatus::Invalid, 0, false},
    {"month 13", "[2026-13-23 10:45:01.102|t|f:1|2] m", LineStatus::Invalid, 6, false},
    {"February 30", "[2026-02-30 10:45:01.102|t|f:1|2] m", LineStatus::Invalid, 9, false},
    {"hour 24", "[2026-12-23 24:45:01.102|t|f:1|2] m", LineStatus::Invalid, 12, false},
    {"letter in the year", "[20x6-12-23 10:45:01.102|t|f:1|2] m", LineStatus::Invalid, 3, false},
    {"line with a leading zero", "[2026-12-23 10:45:01.102|t|f:012|2] m", LineStatus::Invalid, 27, false},
    {"line beyond 32 bits", "[2026-12-23 10:45:01.102|t|f:2147483648|2] m", LineStatus::Invalid, 27, false},
    {"trailing space", "[2026-12-23 10:45:01.102|t|f:1|2] m ", LineStatus::Invalid, 35, false},
    {"carriage return", "[2026-12-23 10:45:01.102|t|f:1|2] m\r", LineStatus::Invalid, 35, false},
};

TEST(RecordParserTest, ParsesEachLineAsTheFormatSays) {
  for (const LineCase& c : kLineCases) {
    Record record;
    const ParsedLine parsed = parseLine(c.line, record);
    EXPECT_EQ(parsed.status, c.status) << c.name;
    // A whole record promises no column or problem, so the 0 in those rows is a filler.
    if (c.status != LineStatus::Record) {
      EXPECT_EQ(parsed.column, c.column) << c.name;
      EXPECT_NE(parsed.problem, nullptr) << c.name;
    }
    EXPECT_EQ(parsed.recovered != std::string_view::npos, c.recovers) << c.name;
    if (c.recovers) {
      EXPECT_EQ(record.message, "Enter >>>>") << c.name;
      EXPECT_EQ(record.line, 40) << c.name;
    }
  }
}

TEST(RecordParserTest, ReadsEveryFieldOfAWholeRecord) {
  Record record;
  // The base name runs to the last colon before the number, so "a:b.cpp:-12" splits into "a:b.cpp"
  // and -12. The views stay valid below because they point into a string literal.
  ASSERT_EQ(parseLine("[2026-12-23 10:45:01.102|gst host|a:b.cpp:-12|-4711] 50% done | ok", record).status,
            LineStatus::Record);
  EXPECT_EQ(record.time, toMillis(2026, 12, 23, 10, 45, 1, 102));
  EXPECT_EQ(record.tag, "gst host");
  EXPECT_EQ(record.file, "a:b.cpp");
  EXPECT_EQ(record.line, -12);
  EXPECT_EQ(record.thread, -4711);
  EXPECT_EQ(record.message, "50% done | ok");
}

TEST(RecordParserTest, ReadsFieldsOfAnyLength) {
  const std::string longTag(5000, 't');
  const std::string longFile(70000, 'f');
  for (const std::string& line : {"[2026-12-23 10:45:01.102|" + longTag + "|f.cpp:1|2] m",
                                  "[2026-12-23 10:45:01.102|t|" + longFile + ":1|2] m"}) {
    Record record;
    ASSERT_EQ(parseLine(line, record).status, LineStatus::Record);
    // Whatever the fixed characters do not account for must be tag and base name: the first line
    // gives 5000 + 5, the second 1 + 70000. A field cut at some buffer size would break the sum.
    EXPECT_EQ(record.tag.size() + record.file.size(),
              line.size() - std::string("[2026-12-23 10:45:01.102||:1|2] m").size());
    EXPECT_EQ(record.message, "m");
  }
}

TEST(RecordParserTest, SaysSoOfATagThatHoldsABar) {
  Record record;
  // After the first '|' comes "host", which another '|' ends before any ":line", so the tag runs
  // on to the second bar.
  const ParsedLine parsed = parseLine("[2026-12-23 10:45:01.102|gst|host|f.cpp:1|2] m", record);
  ASSERT_EQ(parsed.status, LineStatus::Record);
  EXPECT_TRUE(parsed.tagInexpressible);
  EXPECT_EQ(record.tag, "gst|host");
  EXPECT_EQ(record.file, "f.cpp");
  // Parsing into the same record overwrites its fields, so this check comes after those on the tag
  // and file.
  EXPECT_FALSE(parseLine(kWhole, record).tagInexpressible);
}

TEST(RecordParserTest, CountsTimeAcrossDaysMonthsAndLeapYears) {
  EXPECT_EQ(toMillis(1970, 1, 1, 0, 0, 0, 0), 0);
  // From 28 February to 1 March is two days in 2024, a leap year, and one in 2023.
  EXPECT_EQ(toMillis(2024, 3, 1, 0, 0, 0, 0) - toMillis(2024, 2, 28, 0, 0, 0, 0), 2 * 86400000LL);
  EXPECT_EQ(toMillis(2023, 3, 1, 0, 0, 0, 0) - toMillis(2023, 2, 28, 0, 0, 0, 0), 86400000LL);
  EXPECT_EQ(toMillis(2027, 1, 1, 0, 0, 0, 0) - toMillis(2026, 12, 31, 23, 59, 59, 999), 1);
  for (const char* text : {"1970-01-01 00:00:00.000", "2024-02-29 12:34:56.789", "2099-12-31 23:59:59.999"}) {
    Record record;
    // The line is a temporary that is gone after this statement, leaving the views in record
    // dangling. The next check may read time, a plain number, but not tag, file or message.
    ASSERT_EQ(parseLine(std::string("[") + text + "|t|f:1|2] m", record).status, LineStatus::Record) << text;
    EXPECT_EQ(formatDateTime(record.time), text);
  }
  // Single digits show the padding: two places for hour, minute and second, three for
  // milliseconds.
  EXPECT_EQ(formatTime(toMillis(2026, 12, 23, 9, 5, 7, 3)), "09:05:07.003");
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
