/*
 * Runs a program as a child process that a test can wait for, signal and read output from. handle
 * identifies the child and is -1 when the start failed or once wait has finished with it; wait and
 * the destructor check it before they touch the process. Windows uses CreateProcess and the other
 * platforms posix_spawn, and only the latter redirects output, when ProcessOutput has a name. The
 * output files are read afresh on each query, so a test can poll them while the child runs.
 */
#include "support/Process.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/LogFiles.h"
#include "support/TextMatch.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zorv {
namespace skiv {
namespace test {

using Clock = std::chrono::steady_clock;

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
    // Closing the thread handle does not end the thread; only the process handle is needed later,
    // by wait and the destructor.
    CloseHandle(info.hThread);
    handle = reinterpret_cast<std::intptr_t>(info.hProcess);
  } else {
    ADD_FAILURE() << "cannot run " << program;
  }
}

Process::Process(const std::string& program, const std::vector<std::string>& arguments, const ProcessOutput&)
    : Process(program, arguments) {}

Process::~Process() {
  if (handle != -1) {
    const HANDLE process = reinterpret_cast<HANDLE>(handle);
    TerminateProcess(process, 1);
    // TerminateProcess can return before the process is gone, so this wait makes sure it has ended
    // when the destructor returns.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
}

int Process::wait(std::chrono::seconds timeout) {
  if (handle == -1) {
    return -1;
  }
  const HANDLE process = reinterpret_cast<HANDLE>(handle);
  DWORD code = 0;
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(timeout.count()) * 1000) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process, &code);
  if (!ended) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    ADD_FAILURE() << "the program still ran after " << timeout.count() << " s";
  }
  CloseHandle(process);
  handle = -1;
  return ended ? static_cast<int>(code) : -1;
}

void Process::signal(int) const {}

#else

Process::Process(const std::string& program, const std::vector<std::string>& arguments)
    : Process(program, arguments, ProcessOutput{}) {}

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessOutput& output) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // Duplicates are kept: with A=1 requested and A=2 inherited, the child receives both in that
  // order, and a lookup that takes the first match finds 1.
  std::vector<std::string> variables(output.environment);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  // The pointers are taken only once variables is complete, because a growing vector may move its
  // strings and leave earlier pointers dangling.
  for (std::string& variable : variables) {
    envp.push_back(&variable[0]);
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without a name no redirection is added: the child writes to the test's own streams, and out()
  // and err() return empty strings.
  if (!output.name.empty()) {
    outPath = output.directory / (output.name + ".out");
    errPath = output.directory / (output.name + ".err");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = -1;
  // program is used as a path; posix_spawn, unlike posix_spawnp, does not search PATH.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    handle = pid;
  } else {
    ADD_FAILURE() << "cannot run " << program;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (handle != -1) {
    kill(static_cast<pid_t>(handle), SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie until the test process
    // ends.
    waitpid(static_cast<pid_t>(handle), nullptr, 0);
  }
}

int Process::wait(std::chrono::seconds timeout) {
  if (handle == -1) {
    return -1;
  }
  const pid_t pid = static_cast<pid_t>(handle);
  // Cleared before the child is reaped, so that the destructor and signal() cannot later hit an
  // unrelated process that was given the same pid. From here on started() is false and id() is -1.
  handle = -1;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  // waitpid has no time limit of its own, so it is polled: with WNOHANG it returns 0 while the
  // child still runs.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program still ran after " << timeout.count() << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An exit with status 3 returns 3. A waitpid error leaves done at -1 and, like death by a
  // signal, gives -1.
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::signal(int number) const {
  if (handle != -1) {
    kill(static_cast<pid_t>(handle), number);
  }
}

#endif

bool Process::started() const {
  return handle != -1;
}

// Searches the whole output again on each round, so text that arrives in several writes is still
// found. It does not check whether the child still runs: one that exits without printing the
// pattern costs the full timeout.
bool Process::waitForOutput(const std::string& pattern, std::chrono::seconds timeout) const {
  const Pattern wanted(pattern);
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (wanted.search(out())) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Process::out() const {
  return outPath.empty() ? std::string() : readFile(outPath.string());
}

std::string Process::err() const {
  return errPath.empty() ? std::string() : readFile(errPath.string());
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
