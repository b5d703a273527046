// Test support: a fresh log directory per test, and the records read back from it as parsed fields.
#ifndef ZORV_SKIV_TESTING_SUPPORT_LOGFILES_H
#define ZORV_SKIV_TESTING_SUPPORT_LOGFILES_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace test {

// One record of the log file, split into its fields.
struct Record {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  std::string tag;
  std::string file;
  long line = 0;
  long thread = 0;
  std::string message;
};

// Splits one line (without its line feed) into fields. False when it is not a whole record.
bool parseRecord(const std::string& line, Record& out);

// The log directory of this test process: the one this build compiles in, unless the program links
// OwnLogDirectory.cpp, which sets a directory of the process's own through useLogDirectory.
std::string logDirectory();
void useLogDirectory(const char* directory);
// The log files in the directory, by name.
std::vector<std::string> logFiles();
// The bytes of one log file.
std::string readFile(const std::string& path);
// The lines of text, without their line feeds; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& text);
// Every line of every log file, in file-name order, each checked to end in exactly one line feed.
std::vector<std::string> logLines();
// The parsed records of logLines(); a line that does not parse fails the test.
std::vector<Record> logRecords();
// The messages of logRecords(), in order.
std::vector<std::string> logMessages();

// Removes the log directory altogether, or creates it empty, mode 0755.
void removeLogDirectory();
void createLogDirectory();

// Each test starts with the log closed and an empty log directory, and leaves none behind.
class LogDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginCloseLog();
    removeLogDirectory();
    createLogDirectory();
  }
  void TearDown() override {
    PluginCloseLog();
    removeLogDirectory();
  }
  // Discards what was written so far and opens a fresh log.
  void restartLog() {
    LogDirectoryTest::SetUp();
    ASSERT_TRUE(PluginOpenLog());
  }
  // Closes the log and returns the messages written to it.
  static std::vector<std::string> messages() {
    PluginCloseLog();
    return logMessages();
  }
  static void removeDirectory() { removeLogDirectory(); }
  static void createDirectory() { createLogDirectory(); }
};

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_LOGFILES_H
