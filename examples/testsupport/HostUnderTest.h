// Test support of the example hosts: a host run as a user runs it, in a process of its own, with its
// standard output and error in files.
#ifndef ZORV_SKIV_EXAMPLES_TESTSUPPORT_HOSTUNDERTEST_H
#define ZORV_SKIV_EXAMPLES_TESTSUPPORT_HOSTUNDERTEST_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace zorv::skiv::examples {

std::string readFile(const std::filesystem::path& path);

class HostUnderTest {
 public:
  // Starts program with arguments; its output goes to <name>.out and <name>.err in directory.
  // environment holds NAME=VALUE entries that come before, and so win over, the test's own.
  HostUnderTest(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& directory, const std::string& name,
                const std::vector<std::string>& environment = {});
  ~HostUnderTest();  // kills it if it still runs
  HostUnderTest(const HostUnderTest&) = delete;
  HostUnderTest& operator=(const HostUnderTest&) = delete;

  // The exit status, or -1 when it died by a signal or had to be killed after timeout (a test failure).
  int wait(std::chrono::seconds timeout);
  // Whether pattern shows in its stdout within timeout.
  bool waitForOutput(const std::regex& pattern, std::chrono::seconds timeout) const;
  void signal(int number) const;
  pid_t id() const { return pid; }  // also the thread id of its main thread in its log records
  std::string out() const { return readFile(outPath); }
  std::string err() const { return readFile(errPath); }

 private:
  std::filesystem::path outPath;
  std::filesystem::path errPath;
  pid_t pid = -1;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_TESTSUPPORT_HOSTUNDERTEST_H
