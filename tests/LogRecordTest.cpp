// How a record is built: message formatting, trimming, and the fields around the message.
#include <cstdarg>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "log/LogTestSeams.h"
#include "log/RecordFormat.h"
#include "platform/Platform.h"
#include "support/FormatMessage.h"
#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace {

// One row per trimming rule: the format, its one int value (if it uses one) and the message.
struct TrimCase {
  const char* format;
  int value;
  std::string expected;
};

// The value 0 turns %c into a NUL byte, and the message ends there: "cut \t%crest" stops before
// "rest", then loses the tab and space that now stand last, leaving "cut". The bytes \x80 and
// \xc3\xa9 are negative where char is signed, and must not be taken for whitespace.
const TrimCase kTrimCases[] = {
    {"Exit <<<<<\n", 0, "Exit <<<<<"},
    {"create plugin info success \n", 0, "create plugin info success"},
    {" \t\n\v\f\r", 0, ""},
    {"", 0, ""},
    {"ends high \x80", 0, "ends high \x80"},
    {"caf\xc3\xa9 \r\n", 0, "caf\xc3\xa9"},
    {"%c", 0, ""},
    {"cut \t%crest", 0, "cut"},
    {"  leading  and \t inner\t \n", 0, "  leading  and \t inner"},
    {"count %d ", -42, "count -42"},
    {"100%%\n", 0, "100%"},
};

TEST(FormatMessageTest, TrimsOnlyTrailingWhitespaceUpToTheFirstNul) {
  for (const TrimCase& c : kTrimCases) {
    // Every row passes its value, also when the format has no conversion for it; printf-style
    // formatting ignores surplus arguments.
    EXPECT_EQ(test::formatMessageOf(c.format, c.value), c.expected) << "format: " << c.format;
  }
}

TEST(FormatMessageTest, NullFormatGivesTheEmptyMessage) {
  EXPECT_EQ(test::formatMessageOf(nullptr), "");
}

TEST(FormatMessageTest, LongMessagesHaveNoLengthLimit) {
  const std::string big(100000, 'x');
  EXPECT_EQ(test::formatMessageOf("%s!", big.c_str()), big + "!");
}

// One row per case of tag, file and line: what must stand between the time and the thread.
struct FieldCase {
  const char* tag;
  const char* file;
  int line;
  const char* expected;
};

// The base name starts after the last slash or backslash, whichever comes later, so "dir/" leaves
// it empty. Null pointers print as NULL, and percent signs in tag or file are plain data.
const FieldCase kFieldCases[] = {
    {"rtc plugin log", "/src/plugin/Unit.cpp", 16, "|rtc plugin log|Unit.cpp:16|"},
    {"t", "a/b\\c.cpp", 7, "|t|c.cpp:7|"},
    {"t", "a\\b/c.cpp", 7, "|t|c.cpp:7|"},
    {"t", "plain.cpp", 0, "|t|plain.cpp:0|"},
    {"t", "dir/", 3, "|t|:3|"},
    {"t", "dir\\", 3, "|t|:3|"},
    {"t", "", 1, "|t|:1|"},
    {"", "f.cpp", 2, "||f.cpp:2|"},
    {nullptr, nullptr, -1, "|NULL|NULL:-1|"},
    {"t", "f.cpp", 2147483647, "|t|f.cpp:2147483647|"},
    {"t", "f.cpp", -2147483647 - 1, "|t|f.cpp:-2147483648|"},
    {"50%s", "%d/%n%%.cpp", 5, "|50%s|%n%%.cpp:5|"},
};

// One bracket, ten characters of date, a space and twelve of time make 24, so a substr from here
// starts at the '|' before the tag.
constexpr std::size_t kTimeLength = 24;  // "[YYYY-MM-DD hh:mm:ss.mmm"

TEST(BuildRecordTest, PlacesTagBaseNameAndLine) {
  for (const FieldCase& c : kFieldCases) {
    // The message is already finished text: its %d must come out unchanged, since no argument
    // follows it.
    const std::string record = buildRecord(c.tag, c.file, c.line, "msg %d");
    EXPECT_EQ(record.substr(kTimeLength, std::string(c.expected).size()), c.expected) << record;
    const std::string tail = "|" + std::to_string(platform::currentThreadId()) + "] msg %d\n";
    // Stops the test before the unsigned subtraction below could wrap and make substr throw.
    ASSERT_GE(record.size(), tail.size());
    EXPECT_EQ(record.substr(record.size() - tail.size()), tail) << record;
  }
}

TEST(BuildRecordTest, IsOneLineWithTheLocalTimeZeroPadded) {
  const std::time_t before = std::time(nullptr);
  const std::string record = buildRecord("t", "f.cpp", 1, "");
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(record.find('\n'), record.size() - 1);
  EXPECT_EQ(record.substr(record.size() - 3), "] \n");  // an empty message still has its space

  test::Record fields;
  // parseRecord is given the line without its newline.
  ASSERT_TRUE(test::parseRecord(record.substr(0, record.size() - 1), fields)) << record;
  std::tm local{};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  // Lets mktime decide whether daylight saving applies; a fixed 0 would put the result an hour off
  // in summer.
  local.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&local);
  // A second of slack each way, because the record's clock and std::time need not reach a new
  // second at the same instant.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);
  EXPECT_LT(fields.millisecond, 1000);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
