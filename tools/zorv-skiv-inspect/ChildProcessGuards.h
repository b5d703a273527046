// What guards the child that runs a module's code from the user's terminal and the tool's process:
// its filter of system calls, and the pipe through which the tool shows what it prints.
#ifndef ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESSGUARDS_H
#define ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESSGUARDS_H

#include <cstddef>
#include <string>

namespace zorv {
namespace skiv {
namespace inspect {

// In the child, once it is the leader of a session of its own: a seccomp filter that refuses a signal
// to any process but this one and its own group (kill, tkill, tgkill, rt_sigqueueinfo,
// rt_tgsigqueueinfo, pidfd_send_signal), and the ioctl that types input into a terminal (TIOCSTI).
// Signals are allowed by uid, not by session: without it the module could stop the tool (SIGSTOP) or
// any process of the user's. A refused call raises SIGSYS, which ends the case and names it. The calls
// of another ABI (32-bit, x32) are refused alike, so that the filter cannot be gone round. Linux on
// x86-64 and AArch64; elsewhere, and on a kernel without seccomp, it does nothing.
void refuseSignalsOutsideAndTerminalInput();

// What the module writes to its stdout and stderr, read from the pipe descriptor in the tool and shown
// on its stderr line by line, each marked as the module's and its control bytes escaped; at most
// kShownBytes of it in a run of the tool, and one line once the rest is left out. The tool's main
// thread alone runs children.
class ModuleOutput {
 public:
  static constexpr std::size_t kShownBytes = 64 * 1024;
  explicit ModuleOutput(int descriptor) : fd(descriptor) {}
  // Shows what is left, a last line without its line feed too, and closes the descriptor.
  ~ModuleOutput();
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  // Takes what is there now, without waiting: the descriptor does not block.
  void drain();

 private:
  void show();

  int fd;
  std::string pending;  // the line being read
};

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESSGUARDS_H
