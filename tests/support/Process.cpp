/*
 * Starts a program as a child process and collects its exit code within a time limit, once through
 * the Windows API and once through POSIX calls. Either constructor stores a handle or pid in
 * handle, which stays -1 when the start fails. wait() ends a child that outlasts its limit, gives
 * the handle up and sets it back to -1, so a started process is waited for once. The destructor
 * relies on that: it calls wait(0) only when no one has waited yet.
 */
#include "support/Process.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zorv {
namespace skiv {
namespace test {

#if defined(_WIN32)

Process::Process(const std::string& program, const std::vector<std::string>& arguments) {
  // The arguments of these tests hold no quotes, so quoting each one is enough.
  std::string command = "\"" + program + "\"";
  for (const std::string& argument : arguments) {
    command += " \"" + argument + "\"";
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    // Only the process handle is needed later; the thread handle would leak if left open.
    CloseHandle(info.hThread);
    handle = reinterpret_cast<std::intptr_t>(info.hProcess);
  }
}

Process::~Process() {
  if (handle != -1) {
    wait(0);
  }
}

int Process::wait(int seconds) {
  const HANDLE process = reinterpret_cast<HANDLE>(handle);
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process, &code);
  if (!ended) {
    TerminateProcess(process, 1);
    // TerminateProcess only requests the end, so this wait makes sure that the process is gone.
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
  handle = -1;
  return ended ? static_cast<int>(code) : -1;
}

#else

Process::Process(const std::string& program, const std::vector<std::string>& arguments) {
  // argv borrows the strings' buffers, which outlive the spawn call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    handle = pid;
  }
}

Process::~Process() {
  if (handle != -1) {
    wait(0);
  }
}

int Process::wait(int seconds) {
  const pid_t pid = static_cast<pid_t>(handle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t done = 0;
  // Polling comes before the deadline check, so wait(0) still collects a child that has already
  // ended.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie; done remains 0, so the result
    // is -1.
    waitpid(pid, &status, 0);
  }
  handle = -1;
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

bool Process::started() const {
  return handle != -1;
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
