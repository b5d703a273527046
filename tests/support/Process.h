// Test support: another program started beside the test, and waited for with a time limit.
#ifndef ZORV_SKIV_TESTS_SUPPORT_PROCESS_H
#define ZORV_SKIV_TESTS_SUPPORT_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace test {

class Process {
 public:
  // Starts program with the arguments; started() tells whether it did.
  Process(const std::string& program, const std::vector<std::string>& arguments);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Waits for the program, and ends it when it still runs.
  ~Process();

  bool started() const;
  // The exit code, or -1 when the program did not end within the seconds (it is then ended).
  int wait(int seconds);

 private:
  std::intptr_t handle = -1;  // the process handle on Windows, the pid elsewhere
};

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTS_SUPPORT_PROCESS_H
