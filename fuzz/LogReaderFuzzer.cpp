// Fuzzes zorv-skiv-log: arbitrary bytes as a log file through summary, check and trace. None may
// crash, each ends with a status a script can test, and the trace is valid JSON whatever the bytes.
//
// Input: the bytes of the log file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "Json.h"
#include "Tool.h"

namespace {

const std::string& logPath() {
  static const std::string path = "/tmp/zorv_skiv_fuzz_log_reader." + std::to_string(getpid()) + ".log";
  return path;
}

int run(std::initializer_list<std::string> arguments, std::string* output = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = zorv::skiv::logtool::runTool(arguments, out, err);
  FUZZ_CHECK(status >= 0 && status <= 2, "an exit status of 0, 1 or 2");
  FUZZ_CHECK(status == 0 || status == 1 || !err.str().empty(), "a bad input is said on stderr");
  if (output != nullptr) {
    *output = out.str();
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(logPath().c_str(), "wb");
  FUZZ_CHECK(file != nullptr, "the scratch log opens");
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  run({"summary", logPath()});
  run({"check", logPath()});
  std::string trace;
  if (run({"trace", logPath(), "-o", "-"}, &trace) != 2 || !trace.empty()) {
    zorv::skiv::logtool::test::JsonValue value;
    std::size_t errorAt = 0;
    FUZZ_CHECK(zorv::skiv::logtool::test::parseJson(trace, value, errorAt), "the trace is valid JSON");
  }
  return 0;
}
