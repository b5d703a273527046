// Test support: another program started beside the test, as a user starts it, and waited for with a
// time limit; with its standard output and error in files when the test reads them.
#ifndef ZORV_SKIV_TESTING_SUPPORT_PROCESS_H
#define ZORV_SKIV_TESTING_SUPPORT_PROCESS_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace test {

// Where a started program's output goes: <name>.out and <name>.err in directory. environment holds
// NAME=VALUE entries that come before, and so win over, the test's own. POSIX only; on Windows the
// program shares the test's streams and environment.
struct ProcessOutput {
  std::filesystem::path directory;
  std::string name;
  std::vector<std::string> environment;
};

class Process {
 public:
  // Starts program with the arguments; started() tells whether it did (a test failure otherwise).
  Process(const std::string& program, const std::vector<std::string>& arguments);
  Process(const std::string& program, const std::vector<std::string>& arguments, const ProcessOutput& output);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // ends it when it still runs

  bool started() const;
  // The exit status, or -1 when it died by a signal or had to be ended after timeout (a test failure).
  int wait(std::chrono::seconds timeout);
  // Whether pattern shows in its standard output within timeout.
  bool waitForOutput(const std::string& pattern, std::chrono::seconds timeout) const;
  void signal(int number) const;  // POSIX only
  // The process id; on Linux also the thread id of its main thread in its log records.
  std::intptr_t id() const { return handle; }
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path outPath;
  std::filesystem::path errPath;
  std::intptr_t handle = -1;  // the process handle on Windows, the pid elsewhere
};

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_PROCESS_H
