#include "ChildProcess.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#endif
#endif

#include "ChildProcessGuards.h"
#include "PluginModuleLoader.h"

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

// Once per tool: the subreaper of every process its children start, so that a process that leaves
// its parent, even into a session of its own, is still the tool's to find and end; and not dumpable,
// so that the module's code cannot open the tool's /proc entries (its stdout through /proc/<ppid>/fd/1).
void containChildren() {
#if defined(__linux__)
  static const bool contained = [] {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_DUMPABLE, 0);
    return true;
  }();
  (void)contained;
#endif
}

// In the child: gives up the one capability that opens a process's /proc entries whatever its dumpable
// flag, for a tool run as root. Without it the module cannot reach the tool's stdout through /proc.
void dropTracing() {
#if defined(__linux__)
  prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);  // fails without CAP_SETPCAP, which is fine
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) == 0) {
    const uint32_t bit = 1u << CAP_SYS_PTRACE;
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
  }
#endif
}

// The user that a tool run as root runs module code as; chosen is false to keep the tool's own.
struct Unprivileged {
  bool chosen = false;
  uid_t uid = 0;
  gid_t gid = 0;
} unprivileged;

// The status of a child that could not give up root: the report says so.
constexpr int kNotUnprivilegedStatus = 124;

// In the child: root's groups, group and user given up for good, in that order, so that none is left.
bool becomeUnprivileged() {
  return setgroups(0, nullptr) == 0 && setresgid(unprivileged.gid, unprivileged.gid, unprivileged.gid) == 0 &&
         setresuid(unprivileged.uid, unprivileged.uid, unprivileged.uid) == 0 &&
         geteuid() == unprivileged.uid;
}

// In the child: closes every descriptor past stderr that the tool was given (a terminal, a jobserver's
// pipe), so that the module cannot write through one.
void closeInheritedDescriptors() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return;
  }
  std::vector<int> open;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != dirfd(fds)) {
      open.push_back(fd);
    }
  }
  closedir(fds);
  for (int fd : open) {
    close(fd);
  }
}

// The pids of this process's children, read from /proc.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  while (proc != nullptr) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) {
      break;
    }
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "r");
    char stat[512] = {};
    const std::size_t length = file != nullptr ? std::fread(stat, 1, sizeof stat - 1, file) : 0;
    if (file != nullptr) {
      std::fclose(file);
    }
    // "pid (comm) state ppid ...": the name may hold any byte, so the fields start after its last ')'.
    const char* close = length > 0 ? std::strrchr(stat, ')') : nullptr;
    char state = 0;
    long parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 &&
        std::to_string(parent) == self) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

// Reaps every child that has ended; false once none is left at all.
bool reapEnded() {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      continue;
    }
    return !(ended < 0 && errno == ECHILD);
  }
}

// Kills every process below this one: each child, and then the children that its end hands over to
// this process, until none is left. Bounded, for a module that forks as fast as it is killed.
void endDescendants() {
  for (int round = 0; round < 2000 && reapEnded(); ++round) {
    for (pid_t pid : children()) {
      kill(pid, SIGKILL);
    }
    usleep(500);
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

namespace {
std::atomic<ChildReport*> managerCallReport{nullptr};  // relaxed: set before the module runs, in this child
}  // namespace

void noteManagerCall(HandlerCall call) {
  ChildReport* report = managerCallReport.load(std::memory_order_relaxed);
  if (report != nullptr && report->stage == Stage::kCall) {
    // Relaxed: the two-thread case's handlers may both call; either name will do, read after the child.
    __atomic_store_n(&report->managerCall, static_cast<int32_t>(call) + 1, __ATOMIC_RELAXED);
  }
}

namespace {
bool endsWithin(const char* text, std::size_t size) {
  return std::memchr(text, '\0', size) != nullptr;
}

bool inRange(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

bool plainTime(double us) {
  return std::isfinite(us) && us >= 0;
}
}  // namespace

bool validReport(const ChildReport& report, int32_t child) {
  const FrameSpot& spot = report.spot;
  bool valid = report.pid == child && inRange(static_cast<int32_t>(report.stage), 0, int32_t(Stage::kDone)) &&
               inRange(report.forked, 0, int32_t(Stage::kDone) + 1) && inRange(report.signal, 0, 64) &&
               inRange(report.access, 0, 2) && inRange(report.frameIndex, -1, kMaxWatchedFrames - 1) &&
               inRange(spot.place, FrameSpot::kOutside, FrameSpot::kPast) && inRange(spot.plane, -1, 2) &&
               spot.distance >= 0 && spot.row >= 0 && inRange(report.refused, 0, 1) &&
               inRange(report.pluginMade, 0, 1) && inRange(report.threw, 0, 1) &&
               inRange(report.staticPlugin, 0, 1) && inRange(report.managerCall, 0, kManagerCallCount - 1) &&
               report.calls >= 0 && plainTime(report.slowestCallUs) &&
               inRange(report.sampleCount, 0, kMaxSamples) && endsWithin(report.name, sizeof report.name) &&
               endsWithin(report.library, sizeof report.library) &&
               endsWithin(report.text, sizeof report.text);
  // The threads that outlived the plugin (countThreadsLeft).
  valid = valid && report.pluginThreadCount >= 0 && report.libraryThreadCount >= 0 &&
          endsWithin(report.pluginThreads, sizeof report.pluginThreads) &&
          endsWithin(report.libraryThreads, sizeof report.libraryThreads);
  for (int32_t answer : report.answers) {
    valid = valid && inRange(answer, 0, static_cast<int32_t>(HandlerAnswer::kWrong));
  }
  for (int32_t i = 0; valid && i < report.sampleCount; ++i) {
    valid = plainTime(report.samples[i]);
  }
  return valid;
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

#if !defined(_WIN32)
void runChildrenAs(uint32_t uid, uint32_t gid) {
  unprivileged = Unprivileged{true, static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
}
#endif

#if defined(_WIN32)
ChildOutcome runInChild(const std::function<void(ChildReport&)>& work, double) {
  auto outcome = std::make_unique<ChildOutcome>();
  outcome->report.frameIndex = -1;
  work(outcome->report);
  outcome->report.stage = Stage::kDone;
  outcome->end = ChildOutcome::kExited;
  return *outcome;
}
#else
ChildOutcome runInChild(const std::function<void(ChildReport&)>& work, double seconds) {
  ChildOutcome outcome;
  containChildren();
  void* shared =
      mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    return outcome;
  }
  ChildReport& report = *new (shared) ChildReport{};
  report.frameIndex = -1;
  std::fflush(stdout);  // the child must not write what the tool has buffered once more
  std::fflush(stderr);
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    munmap(shared, sizeof(ChildReport));
    return outcome;
  }
  const pid_t child = fork();
  if (child == 0) {
    // A session of its own: no controlling terminal, so /dev/tty opens nothing and no input can be
    // typed into the user's; and a group of its own, so that the processes the module forks end with it.
    setsid();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dropTracing();
    if (unprivileged.chosen && !becomeUnprivileged()) {
      _exit(kNotUnprivilegedStatus);
    }
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the tool, for instance on Ctrl-C; after the user's change
#endif
    // What the module or the C library prints goes to the tool, which shows it as the module's; nothing
    // reads from the terminal.
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    closeInheritedDescriptors();
    report.pid = static_cast<int32_t>(getpid());
    catchFaults(report);
    refuseSignalsOutsideAndTerminalInput();
    managerCallReport.store(&report, std::memory_order_relaxed);
    work(report);
    enterStage(report, Stage::kDone);
    _exit(0);
  }
  close(output[1]);
  if (child < 0) {
    close(output[0]);
    munmap(shared, sizeof(ChildReport));
    return outcome;
  }
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  ModuleOutput printed(output[0]);  // shown as it comes, and the rest once every writer has ended
  // The child's end, then that of every process below it, until the deadline.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  bool ended = false;
  bool othersLeft = false;
  bool writersLeft = true;  // a process still holds the output pipe's write end
  int status = 0;
  for (;;) {
    int ending = 0;
    const pid_t pid = waitpid(-1, &ending, WNOHANG);
    if (pid == child) {
      ended = true;
      status = ending;
      continue;
    }
    if (pid > 0) {
      continue;  // a process that the module started, ended
    }
    othersLeft = !(pid < 0 && errno == ECHILD);
    if (!othersLeft || untilDeadline(deadline).count() <= 0) {
      break;
    }
    printed.drain();
    // Wakes at the child's output, or at once when the last holder of the pipe closes it, as the child
    // does when it ends; after that, and when nothing comes, a millisecond goes by.
    pollfd pipeEnd{output[0], POLLIN, 0};
    if (!writersLeft) {
      usleep(1000);
    } else if (poll(&pipeEnd, 1, 1) > 0 && (pipeEnd.revents & POLLIN) == 0) {
      writersLeft = false;  // hung up, with nothing left to read
    }
  }
  outcome.leftARunningProcess = ended && othersLeft;
  if (!ended) {
    kill(-child, SIGKILL);  // its group at once; only while the child lives does the group's id stay its own
  }
  endDescendants();  // the child too, when it did not end in time, and whatever left its group
  printed.drain();
  if (!ended) {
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
  if (!validReport(outcome.report, static_cast<int32_t>(child))) {
    outcome.tampered = true;
    outcome.report = ChildReport{};
    outcome.report.frameIndex = -1;
    return outcome;
  }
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
