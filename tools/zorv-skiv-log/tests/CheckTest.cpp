// check on real logs, clean and with faults made by hand where no run of the library makes them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Check.h"
#include "LogRecord.h"
#include "LogScenarios.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using test::joinLines;
using test::readFile;
using test::scenarioLog;
using test::scratchFile;
using test::splitLines;
using test::writeText;

std::vector<std::string> goodLines() {
  return splitLines(readFile(scenarioLog(scenario::kGood)));
}

TEST(CheckTest, FindsTheGoodRunsLogClean) {
  const test::ToolRun run = test::runTool({"check", scenarioLog(scenario::kGood)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(": clean, " + std::to_string(goodLines().size()) + " records"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(CheckTest, ReportsATornRecordWithItsLineNumber) {
  // A write cut short after 30 bytes, then the next record: both land on line 10.
  std::vector<std::string> lines = goodLines();
  lines[9] = lines[9].substr(0, 30) + lines[10];
  lines.erase(lines.begin() + 10);
  const std::string path = scratchFile("torn.log");
  writeText(path, joinLines(lines));

  const test::ToolRun run = test::runTool({"check", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(path + ":10: torn record"), std::string::npos) << run.out;
  std::ostringstream out;
  const CheckResult result = checkFile(path, out);
  EXPECT_EQ(result.torn, 1u);
  EXPECT_EQ(result.invalid, 0u);
  EXPECT_EQ(result.records, lines.size());  // the whole record after the cut still counts
}

TEST(CheckTest, ReportsAFileThatEndsInsideARecord) {
  std::string text = readFile(scenarioLog(scenario::kGood));
  text.resize(text.size() - 5);
  const std::string path = scratchFile("cut-at-end.log");
  writeText(path, text);
  std::ostringstream out;
  const CheckResult result = checkFile(path, out);
  EXPECT_EQ(result.torn, 1u);
  EXPECT_NE(out.str().find(path + ":" + std::to_string(goodLines().size()) + ": torn record: the file ends"),
            std::string::npos)
      << out.str();
}

TEST(CheckTest, ReportsLinesThatAreNoRecord) {
  std::vector<std::string> lines = goodLines();
  lines.insert(lines.begin() + 3, "second half of a message with a line feed in it");
  const std::string path = scratchFile("not-a-record.log");
  writeText(path, joinLines(lines));
  const test::ToolRun run = test::runTool({"check", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(path + ":4: not a record: at byte 1 the format wants '[' at the start"),
            std::string::npos)
      << run.out;
}

// The thread of a line of the good log.
std::int32_t threadOf(const std::string& line) {
  Record record;
  EXPECT_EQ(parseLine(line, record).status, LineStatus::Record) << line;
  return record.thread;
}

TEST(CheckTest, ReportsTimeRunningBackwardsWithinAThreadOnly) {
  std::vector<std::string> lines = goodLines();
  // A record a year early, after records of its own thread.
  std::size_t moved = 5;
  while (threadOf(lines[moved]) != threadOf(lines[0])) {
    ++moved;
  }
  lines[moved].replace(1, 4, std::to_string(std::stoi(lines[moved].substr(1, 4)) - 1));
  const std::string path = scratchFile("backwards.log");
  writeText(path, joinLines(lines));
  std::ostringstream out;
  const CheckResult result = checkFile(path, out);
  EXPECT_EQ(result.backwards, 1u) << out.str();
  EXPECT_NE(out.str().find(path + ":" + std::to_string(moved + 1) + ": time runs backwards on thread " +
                           std::to_string(threadOf(lines[0]))),
            std::string::npos)
      << out.str();

  // Threads interleave as their writes took the lock: another thread's earlier time is no fault.
  const std::string interleaved = scratchFile("interleaved.log");
  writeText(interleaved,
            "[2026-12-23 10:45:01.500|t|f.cpp:1|1] a\n[2026-12-23 10:45:01.400|t|f.cpp:1|2] b\n"
            "[2026-12-23 10:45:01.500|t|f.cpp:1|1] c\n");
  EXPECT_TRUE(checkFile(interleaved, out).clean());
}

// The good log stretched over 8 s of its clock, with every record from the middle on moved back by
// step, as a clock set back then shows it.
std::string steppedLog(const std::string& name, Millis step) {
  std::vector<std::string> lines = goodLines();
  const Millis start = toMillis(2026, 10, 25, 2, 59, 52, 0);
  const Millis each = 8000 / static_cast<Millis>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Millis time = start + static_cast<Millis>(i) * each - (i >= lines.size() / 2 ? step : 0);
    lines[i].replace(1, 23, formatDateTime(time));
  }
  const std::string path = scratchFile(name);
  writeText(path, joinLines(lines));
  return path;
}

struct ClockCase {
  const char* name;
  Millis step;
  bool note;  // a clock set back, no fault
};
const ClockCase kClockCases[] = {
    {"daylight saving ends", 3600 * 1000, true},
    {"set back by half an hour", 1800 * 1000, true},
    {"set back by two hours", 7200 * 1000, true},
    {"back by more than two hours", 9000 * 1000, false},
    {"back by no whole quarter hour", 1200 * 1000, false},
    {"back by a tenth of a second", 100, false},
};

TEST(CheckTest, NotesAClockSetBackAndReportsOtherStepsBack) {
  for (const ClockCase& c : kClockCases) {
    const std::string path = steppedLog("stepped.log", c.step);
    std::ostringstream out;
    const CheckResult result = checkFile(path, out);
    EXPECT_EQ(result.clean(), c.note) << c.name << ":\n" << out.str();
    EXPECT_EQ(result.clockSteps, c.note ? 1u : 0u) << c.name << ":\n" << out.str();
    EXPECT_EQ(out.str().find("note: the clock was set back") != std::string::npos, c.note) << c.name;
  }
}

struct TagCase {
  const char* name;
  const char* log;
  const char* report;  // the line that names it
};
const TagCase kTagCases[] = {
    {"a bar", "[2026-12-23 10:45:01.500|gst|host|f.cpp:1|1] a\n",
     ":1: the tag holds '|', which the record format cannot tell from the tag's end: read as the tag "
     "\"gst|host\""},
    {"a line feed", "[2026-12-23 10:45:01.500|gst\nhost|f.cpp:1|1] a\n",
     ":1: the tag holds a line feed, which the record format cannot express: this line and the next are one "
     "record, with the tag \"gst\\x0ahost\""},
};

TEST(CheckTest, ReportsATagTheFormatCannotExpress) {
  for (const TagCase& c : kTagCases) {
    const std::string path = scratchFile("odd-tag.log");
    writeText(path, c.log);
    std::ostringstream out;
    const CheckResult result = checkFile(path, out);
    EXPECT_EQ(result.inexpressible, 1u) << c.name;
    EXPECT_EQ(result.records, 1u) << c.name;
    EXPECT_EQ(result.torn + result.invalid, 0u) << c.name << ":\n" << out.str();
    EXPECT_NE(out.str().find(c.report), std::string::npos) << c.name << ":\n" << out.str();
  }
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
