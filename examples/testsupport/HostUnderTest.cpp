/*
 * Runs a program as a child process with its output sent to two files, and lets a test wait for
 * it, signal it or search what it has printed. The pid ties the methods together: it is positive
 * while the child still has to be reaped and -1 afterwards, which tells the destructor whether to
 * kill.
 */
#include "HostUnderTest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zorv::skiv::examples {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HostUnderTest::HostUnderTest(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, const std::string& name,
                             const std::vector<std::string>& environment)
    : outPath(directory / (name + ".out")), errPath(directory / (name + ".err")) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables(environment);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  // The pointers are taken only once variables is complete, since growing it could move the
  // strings they lead to.
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // posix_spawn returns an error number instead of setting errno, and 0 means success.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot run " << program;
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

HostUnderTest::~HostUnderTest() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

int HostUnderTest::wait(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 10 ms
  // until it ends or the deadline passes.
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the host still ran after " << timeout.count() << " s";
      pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is reaped and its pid may be given to another process, so the destructor must not
  // kill it.
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HostUnderTest::waitForOutput(const std::regex& pattern, std::chrono::seconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The whole file is read again each time, so a match may span text written at different
    // moments.
    if (std::regex_search(out(), pattern)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void HostUnderTest::signal(int number) const {
  kill(pid, number);
}

}  // namespace zorv::skiv::examples
