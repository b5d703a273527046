// What a log's bytes look like once they reach a terminal.
#include <gtest/gtest.h>

#include <string>

#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Pairs raw bytes with the text that printable must return, and one test compares each pair.
// Control bytes and bytes that form no valid UTF-8 come back as \x and two lowercase hex digits,
// while plain text, backslashes and valid multi-byte characters pass unchanged.
struct PrintableCase {
  const char* name;
  // A std::string, because the NUL case needs its length given as 4: a C string would end after
  // its first byte.
  std::string text;
  std::string shown;
};
const PrintableCase kPrintableCases[] = {
    {"plain text", "Enter >>>> | ok", "Enter >>>> | ok"},
    {"screen clear", "\x1b[H\x1b[2J", "\\x1b[H\\x1b[2J"},
    {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"line feed, tab and carriage return", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"a Windows path", "d:\\rtc_log\\a.log", "d:\\rtc_log\\a.log"},
    {"valid UTF-8", "\xe2\x82\xac and \xc3\xa9", "\xe2\x82\xac and \xc3\xa9"},
    {"a raw C1 control",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"a C1 control in UTF-8",
     "\xc2\x9b"
     "2J",
     "\\xc2\\x9b2J"},
    {"bytes that are no UTF-8", "\xff\xc3", "\\xff\\xc3"},
};

TEST(PrintableTextTest, ShowsEveryControlByteAndBrokenUtf8Escaped) {
  for (const PrintableCase& c : kPrintableCases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
