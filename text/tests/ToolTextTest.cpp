// The tools' text helpers: what reaches a terminal or a JSON document from bytes a module chose.
#include "ToolText.h"

#include <gtest/gtest.h>

namespace zorv {
namespace skiv {
namespace tooltext {
namespace {

// What the bytes are, and how a terminal and a JSON document get them.
struct EscapeCase {
  const char* bytes;
  const char* terminal;
  const char* json;
};
const EscapeCase kEscapeCases[] = {
    {"frame stats", "frame stats", "\"frame stats\""},
    {"a\x1b[2Jb", "a\\x1b[2Jb", "\"a\\u001b[2Jb\""},
    {"two\nlines\r\t", "two\\nlines\\r\\t", "\"two\\nlines\\u000d\\u0009\""},
    {"back\\slash \"quoted\"", "back\\\\slash \"quoted\"", "\"back\\\\slash \\\"quoted\\\"\""},
    {"del\x7f", "del\\x7f", "\"del\\u007f\""},
    {"17\xC3\x97"
     "9",
     "17\xC3\x97"
     "9",
     "\"17\xC3\x97"
     "9\""},                                                       // UTF-8 passes
    {"c1\xC2\x9b", "c1\\xc2\\x9b", "\"c1\\u009b\""},               // U+009B, a terminal's CSI
    {"bad\xFF\xC3", "bad\\xff\\xc3", "\"bad\\ufffd\\ufffd\""},     // no UTF-8
    {"long\xC0\xAF", "long\\xc0\\xaf", "\"long\\ufffd\\ufffd\""},  // an overlong '/'
};

TEST(ToolTextTest, EscapesWhatATerminalOrAJsonReaderWouldTakeForMore) {
  for (const EscapeCase& row : kEscapeCases) {
    SCOPED_TRACE(row.terminal);
    EXPECT_EQ(escapeForTerminal(row.bytes), row.terminal);
    EXPECT_EQ(jsonString(row.bytes), row.json);
  }
}

TEST(ToolTextTest, FormatsLikePrintf) {
  EXPECT_EQ(format("%d cases: %s", 49, "passed"), "49 cases: passed");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

}  // namespace
}  // namespace tooltext
}  // namespace skiv
}  // namespace zorv
