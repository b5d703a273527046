// The threads of the case child: counted before the plugin is made and after it is deleted, so that a
// thread the plugin left running is named, with the function it was started with where the thread's
// stack shows it. Linux only; elsewhere no thread is counted.
#ifndef ZORV_SKIV_TOOLS_INSPECT_THREADCENSUS_H
#define ZORV_SKIV_TOOLS_INSPECT_THREADCENSUS_H

#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace inspect {

// The ids of this process's threads, in ascending order.
std::vector<int> threadIds();

// The ids of this process's threads before the plugin is made. A thread is started and joined first, so
// that the threads a runtime starts beside a process's first one (a sanitizer's own, say) run already.
std::vector<int> threadsBeforePlugin();

struct LeftThread {
  int id = 0;
  bool modules = false;  // started by the module's own code, not by a library that it uses
  std::string routine;   // "pollForever() in libx.so", or empty when the thread did not show its stack
};

// The threads that run now and were not among before, once those that are ending have had a short
// while to end. Each is asked for its stack: the outermost function in the module at modulePath is the
// one it was started with; a thread with none there was started by another library.
std::vector<LeftThread> threadsLeftRunning(const std::vector<int>& before, const std::string& modulePath);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_THREADCENSUS_H
