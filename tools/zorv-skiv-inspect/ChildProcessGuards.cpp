/*
 * In the child, installs a seccomp filter that turns signals to outside processes and typed-in
 * terminal input into SIGSYS; the fault handlers must already be in place to record it. In the
 * parent, a ModuleOutput reads the child's pipe, gathers the bytes into lines and prints them to
 * stderr, under a limit that all its objects share.
 */
#include "ChildProcessGuards.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <unistd.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#endif

#include "ToolText.h"

namespace zorv {
namespace skiv {
namespace inspect {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kForeignCalls = 0x40000000;  // x32's numbers, the same calls by another way
#else
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
// Above every AArch64 call number, so the check shared with x86-64 refuses no real call here.
constexpr std::uint32_t kForeignCalls = 0x80000000;
#endif

}  // namespace

void refuseSignalsOutsideAndTerminalInput() {
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());  // also the group's id, after setsid
  // A pid of 1234 gives 4294966062, the unsigned form in which the filter sees kill's argument
  // -1234.
  const std::uint32_t group = static_cast<std::uint32_t>(-static_cast<std::int32_t>(self));
  constexpr std::uint32_t kArgument0 = offsetof(seccomp_data, args[0]);  // the low half, little-endian
  constexpr std::uint32_t kArgument1 = offsetof(seccomp_data, args[1]);
  constexpr std::uint32_t kTrap = SECCOMP_RET_TRAP;
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  // Jump counts start from the next instruction, so adding or removing one changes every count
  // that crosses it: the 7 after the second self check lands on the final allow. Loading an
  // argument overwrites the call number, so a branch that loads one must reach a verdict and not
  // go on to the next number check.
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kForeignCalls, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      // kill(pid): itself, or its group as 0 or -group.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, self, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, group, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
      // tkill(tid), tgkill(tgid), rt_sigqueueinfo(tgid), rt_tgsigqueueinfo(tgid): this process only.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tkill, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigqueueinfo, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_tgsigqueueinfo, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JA, 3, 0, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, self, 7, 0),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      // pidfd_send_signal: a process by a descriptor, which the filter cannot look into.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      // ioctl(fd, TIOCSTI).
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument1),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kTrap),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                          const_cast<sock_filter*>(program)};
  // On a kernel without seccomp there is no filter; the session of its own still keeps the terminal
  // out of reach.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
    // Without no_new_privs the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN.
    // Forked processes inherit the filter, with self and group still this child's numbers.
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
  }
}
#else
void refuseSignalsOutsideAndTerminalInput() {}
#endif

// A last line without a newline is still in pending after the drain, so it is shown here.
ModuleOutput::~ModuleOutput() {
  drain();
  if (!pending.empty()) {
    show();
  }
  std::fflush(stderr);
  close(fd);
}

// Needs a non-blocking descriptor: read then fails on an empty pipe, which ends the loop and
// leaves a partial line in pending for the next call.
void ModuleOutput::drain() {
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        show();
      } else if (pending.size() < kShownBytes) {
        // Bytes past the limit are dropped until the next newline, so endless output without one
        // cannot grow pending further.
        pending += chunk[i];
      }
    }
  }
}

void ModuleOutput::show() {
  static std::size_t shownInRun = 0;
  static bool toldOfTheRest = false;
  if (shownInRun + pending.size() <= kShownBytes) {
    // The extra one counts the newline, so empty lines use up the limit too.
    shownInRun += pending.size() + 1;
    std::fprintf(stderr, "module output: %s\n", tooltext::escapeForTerminal(pending).c_str());
  } else if (!toldOfTheRest) {
    toldOfTheRest = true;
    std::fprintf(stderr, "module output: ... (more than %zu KiB; the rest is not shown)\n",
                 kShownBytes / 1024);
  }
  pending.clear();
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
