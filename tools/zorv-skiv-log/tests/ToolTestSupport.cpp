#include "ToolTestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Tool.h"

namespace fs = std::filesystem;

namespace zorv {
namespace skiv {
namespace logtool {
namespace test {

std::string scenarioLog(const std::string& name) {
  return std::string(ZORV_SKIV_LOG_SCENARIO_DIR) + "/" + name + ".log";
}

void writeText(const std::string& path, const std::string& text) {
  // Binary mode writes each line feed as one byte on Windows too, so tests can compare contents
  // byte for byte.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Each line gets a line feed, the last one included, so no lines give an empty text and the
    // final record is complete.
    text += line + '\n';
  }
  return text;
}

std::string scratchFile(const std::string& name) {
  // One directory per test, so that tests run side by side never share a file.
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path directory =
      fs::path(ZORV_SKIV_LOG_TOOL_SCRATCH_DIR) /
      (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "none");
  fs::create_directories(directory);
  const fs::path path = directory / name;
  std::error_code error;
  // Removes a file or a whole directory, and a missing path is no error. A second call with the
  // same name in one test therefore deletes what the first one's user wrote.
  fs::remove_all(path, error);
  return path.string();
}

ToolRun runTool(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = logtool::runTool(arguments, out, err);
  return ToolRun{status, out.str(), err.str()};
}

ReadLog::ReadLog(const std::vector<std::string>& files) : summary(files) {}

std::unique_ptr<ReadLog> readLog(const std::vector<std::string>& files) {
  auto read = std::make_unique<ReadLog>(files);
  // The summary is the listener of the timeline, so calls are counted while the files are read.
  Timeline timeline(read->summary);
  std::ostringstream errors;
  readLogs(files, read->classifier, timeline, errors, read->status);
  read->errors = errors.str();
  return read;
}

std::string operationAt(const std::string& path, std::uint64_t line) {
  const std::vector<std::string> lines = splitLines(readFile(path));
  // Lines count from 1, so 0 is refused before the subtraction below could wrap round.
  if (line == 0 || line > lines.size()) {
    return "";
  }
  Record record;
  if (parseLine(lines[line - 1], record).status != LineStatus::Record) {
    return "";
  }
  Classifier classifier;
  const Classification what = classifier.classify(record);
  return what.operation != nullptr ? what.operation->name : "";
}

std::string siteRecord(const std::string& time, std::int32_t thread, const std::string& operation,
                       const std::string& message) {
  // The first site of the operation wins, so the record may carry the position of a site whose
  // usual message differs from the one given.
  for (const CallSite& site : builtCallSites()) {
    if (site.operation == operation) {
      return "[" + time + "|" + site.tag + "|" + site.file + ":" + std::to_string(site.line) + "|" +
             std::to_string(thread) + "] " + message;
    }
  }
  return "";
}

std::string callRecord(const std::string& time, std::int32_t thread, const std::string& operation,
                       bool enter) {
  const RecordKind kind = enter ? RecordKind::Enter : RecordKind::Exit;
  for (const CallSite& site : builtCallSites()) {
    if (site.kind == kind && site.operation == operation) {
      return "[" + time + "|" + site.tag + "|" + site.file + ":" + std::to_string(site.line) + "|" +
             std::to_string(thread) + "] " + site.message;
    }
  }
  return "";
}

std::string captureFrameRecord(const std::string& time, std::int32_t thread, bool enter) {
  return callRecord(time, thread, "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", enter);
}

}  // namespace test
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
