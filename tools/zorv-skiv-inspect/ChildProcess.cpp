#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

#if !defined(_WIN32)
// The signals that end a case: the handler records them and ends the child.
const int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGBUS, SIGTRAP, SIGSYS};

// The exit status of a child that a fault signal ended; the report holds the signal.
constexpr int kFaultStatus = 125;

ChildReport* faultReport = nullptr;  // the child's report, for the signal handler

// Records the fault in the shared report and ends the child: async-signal-safe calls only.
void onFaultSignal(int signal, siginfo_t* info, void* context) {
  ChildReport& report = *faultReport;
  if (getpid() != report.pid) {
    _exit(kFaultStatus);  // a process the module forked: the child's report is not its own
  }
  report.signal = signal;
  report.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__) && defined(__linux__)
  if (signal == SIGSEGV) {
    // Bit 1 of the page fault's error code: the access was a write.
    const auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    report.access = (machine->gregs[REG_ERR] & 2) != 0 ? 2 : 1;
  }
#else
  (void)context;
#endif
  if (signal == SIGSEGV || signal == SIGBUS) {
    report.frameIndex = locateInWatchedFrames(info->si_addr, report.spot);
  }
  _exit(kFaultStatus);
}

// In the child: the fault handlers on a stack of their own, so that a stack overflow is reported too.
void catchFaults(ChildReport& report) {
  faultReport = &report;
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) {
    sigaction(signal, &action, nullptr);
  }
}

std::chrono::steady_clock::duration untilDeadline(std::chrono::steady_clock::time_point deadline) {
  return deadline - std::chrono::steady_clock::now();
}

int milliseconds(std::chrono::steady_clock::duration duration) {
  const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return count < 0 ? 0 : static_cast<int>(count);
}

// Waits until every process holding the pipe's write end has ended, or the deadline has passed.
bool waitForHangUp(int readEnd, std::chrono::steady_clock::time_point deadline) {
  char buffer[256];
  for (;;) {
    pollfd entry{readEnd, POLLIN, 0};
    const int ready = poll(&entry, 1, milliseconds(untilDeadline(deadline)));
    if (ready == 0) {
      return false;
    }
    if (ready < 0) {
      continue;  // interrupted
    }
    if (read(readEnd, buffer, sizeof buffer) == 0) {
      return true;
    }
  }
}
#endif

}  // namespace

void putText(char* buffer, std::size_t size, const char* text) {
  std::snprintf(buffer, size, "%s", text);
}

void enterStage(ChildReport& report, Stage stage) {
#if !defined(_WIN32)
  // This process's own stage: a process that the module forked keeps the one it was forked in.
  static Stage ownStage = Stage::kStarting;
  if (getpid() != report.pid) {
    report.forked = static_cast<int32_t>(ownStage) + 1;
    _exit(0);
  }
  ownStage = stage;
#endif
  report.stage = stage;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
#if !defined(_WIN32)
    case SIGBUS:
      return "SIGBUS";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGPIPE:
      return "SIGPIPE";
#endif
    default:
      return "a signal";
  }
}

#if defined(_WIN32)
ChildOutcome runInChild(const std::function<void(ChildReport&)>& work, int) {
  auto outcome = std::make_unique<ChildOutcome>();
  outcome->report.frameIndex = -1;
  work(outcome->report);
  outcome->report.stage = Stage::kDone;
  outcome->end = ChildOutcome::kExited;
  return *outcome;
}
#else
ChildOutcome runInChild(const std::function<void(ChildReport&)>& work, int seconds) {
  ChildOutcome outcome;
  void* shared =
      mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int ends[2];
  if (shared == MAP_FAILED) {
    return outcome;
  }
  if (pipe(ends) != 0) {
    munmap(shared, sizeof(ChildReport));
    return outcome;
  }
  ChildReport& report = *new (shared) ChildReport{};
  report.frameIndex = -1;
  std::fflush(stdout);  // the child must not write what the tool has buffered once more
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    setpgid(0, 0);  // a group of its own, so that the processes the module forks end with it
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the tool, for instance on Ctrl-C
#endif
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // What the module or the C library prints is not the report.
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    report.pid = static_cast<int32_t>(getpid());
    catchFaults(report);
    work(report);
    enterStage(report, Stage::kDone);
    _exit(0);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    munmap(shared, sizeof(ChildReport));
    return outcome;
  }
  setpgid(child, child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ended = waitForHangUp(ends[0], deadline);
  close(ends[0]);
  int status = 0;
  if (!ended && waitpid(child, &status, WNOHANG) == child) {
    ended = true;  // the child did end; a process that the module forked held the pipe
    outcome.leftARunningProcess = true;
  }
  // The pipe closes as the child ends; a child that closed it itself still has until the deadline.
  while (ended && !outcome.leftARunningProcess && waitpid(child, &status, WNOHANG) == 0) {
    if (untilDeadline(deadline).count() <= 0) {
      ended = false;
      break;
    }
    usleep(1000);
  }
  kill(-child, SIGKILL);  // whatever the module forked and left behind
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    outcome.end = ChildOutcome::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    outcome.end = ChildOutcome::kSignalled;
    outcome.status = WTERMSIG(status);
  } else {
    outcome.end = ChildOutcome::kExited;
    outcome.status = WEXITSTATUS(status);
  }
  std::memcpy(static_cast<void*>(&outcome.report), &report, sizeof report);
  munmap(shared, sizeof(ChildReport));
  if (outcome.end == ChildOutcome::kExited && outcome.status == kFaultStatus && outcome.report.signal != 0) {
    outcome.end = ChildOutcome::kSignalled;
    outcome.status = outcome.report.signal;
  }
  return outcome;
}
#endif

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
