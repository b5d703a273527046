// Runs one piece of work on a plugin module in a child process, under a time limit, so that whatever
// the module does (crash, exit, fork, hang) ends up as a report and not as the tool's own end.
#ifndef ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESS_H
#define ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESS_H

#include <cstdint>
#include <functional>

#include "FrameArena.h"
#include "rules/HandlerMayCall.h"

namespace zorv {
namespace skiv {
namespace inspect {

// How far the child got; the stage it was in tells whose code ended it.
enum class Stage : int32_t {
  kStarting,
  kLoading,         // loading the module and reading its declaration
  kFactory,         // the plugin's factory
  kQueryInterface,  // asking for the handlers
  kCall,            // a frame handler
  kBetweenCalls,    // the tool's own checks between handler calls
  kDestructor,      // deleting the plugin
  kDone,            // the work ran to its end
};

constexpr int kMaxSamples = 256;

// ChildReport::managerCall: none, or 1 + the HandlerCall that a handler made last, of those that a
// handler may not make (the stand-ins of StandInManager.cpp judge by the library's table).
constexpr int32_t kNoManagerCall = 0;
constexpr int32_t kManagerCallCount = 1 + static_cast<int32_t>(kHandlerCallCount);

// What the child tells its parent: plain data in a mapping that both share, written by the child as it
// goes and read by the parent once the child has ended. The module runs in the child and can write here
// too: the parent checks every field before it uses one (validReport).
struct ChildReport {
  Stage stage;
  int32_t pid;     // the child's own pid: another process writing here was forked by the module
  int32_t forked;  // a process that the module forked reached the tool's code: 1 + the Stage it was forked in
  int32_t signal;  // the signal that ended the child, or 0
  int32_t access;  // of the faulting access: 0 unknown, 1 read, 2 write
  uintptr_t faultAddress;
  int32_t frameIndex;  // the watched frame that holds faultAddress, or -1
  FrameSpot spot;
  int32_t refused;       // the module did not load or declared nothing usable; text says why
  int32_t pluginMade;    // the factory made a plugin and queryInterface answered
  int32_t threw;         // a handler threw; text says what
  int32_t staticPlugin;  // the plugin lies in the module's own storage, not on the heap
  int32_t answers[2];    // HandlerAnswer of the capture and the render path
  int32_t managerCall;   // kNoManagerCall, or 1 + the HandlerCall that a handler may not make, made last
  int32_t calls;         // handler calls that returned
  double slowestCallUs;  // the longest of them
  int32_t sampleCount;
  double samples[kMaxSamples];
  char name[256];
  char library[1024];
  char text[4096];
  // Threads that still ran after the plugin was deleted, "; " between them: those that the module's own
  // code started, and those that a library it uses started.
  int32_t pluginThreadCount;
  int32_t libraryThreadCount;
  char pluginThreads[1024];
  char libraryThreads[1024];
};

// Writes text into one of the report's buffers, cut to fit.
void putText(char* buffer, std::size_t size, const char* text);
template <std::size_t N>
void putText(char (&buffer)[N], const char* text) {
  putText(buffer, N, text);
}

// Moves the child to stage, first ending any process that is not the child itself: the module forked it.
void enterStage(ChildReport& report, Stage stage);

// In the child: records that plugin code made call, which a handler may not make, when a handler runs.
void noteManagerCall(HandlerCall call);

// How the child ended.
struct ChildOutcome {
  enum End { kExited, kSignalled, kTimedOut, kNotStarted };
  End end = kNotStarted;
  int status = 0;                    // kExited: the exit status; kSignalled: the signal
  bool leftARunningProcess = false;  // a process that the module forked outlived the time limit
  bool tampered = false;             // the report failed its checks: the module wrote into it
  ChildReport report{};
};

// Runs work in a child process and waits at most seconds for it and for every process it started,
// then ends every process that the child left, wherever it moved: the tool is the subreaper of all
// it starts. The child runs in a session of its own, without a controlling terminal, under a filter
// that refuses signals outside its process group and TIOCSTI (a refused call ends it with SIGSYS). Its
// stdin is /dev/null; its stdout and stderr reach the tool's stderr, each line marked as the module's,
// so that nothing the module prints mixes with the report. The tool's own /proc entries are closed to it. The
// report is checked; a report that fails is returned zeroed with tampered set. On POSIX only; elsewhere work
// runs in this process, without the time limit or protection.
ChildOutcome runInChild(const std::function<void(ChildReport&)>& work, double seconds);

// For a tool run as root: the children run module code as uid and gid from now on, with no other
// group. A child that cannot give root up exits at once, before any of the module's code. POSIX only.
void runChildrenAs(uint32_t uid, uint32_t gid);

// Whether every field of report holds a value the tool's own code can have written, in a child of pid
// child: each text ends within its buffer, each count and index is in range.
bool validReport(const ChildReport& report, int32_t child);

// The signal's name, such as "SIGSEGV".
const char* signalName(int signal);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_CHILDPROCESS_H
