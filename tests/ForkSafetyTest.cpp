// Forking a host that logs: another module's fork handlers that log, registered before or after the
// library's first use, and children made by fork, _Fork or a raw clone, which run no handlers at all.
// Each scenario runs in a process of its own that loads the shared library afresh, as a host does,
// while a second thread of it writes records; every process that could hang is under an alarm.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace {

using OpenLog = bool (*)();
using Log = void (*)(const char*, const char*, int32_t, const char*, ...);
using CloseLog = void (*)();

// The three names as the scenario's process resolved them from its own load of the library.
OpenLog gOpenLog = nullptr;
Log gLog = nullptr;
CloseLog gCloseLog = nullptr;

enum class Order { kBeforeFirstUse, kAfterFirstUse };
enum class Handler { kPrepare, kParent, kChild };
enum class Method { kFork, kUnderscoreFork, kRawClone };

struct Scenario {
  const char* name;
  Order order;      // when the other module registers its fork handlers
  Handler handler;  // which of its handlers logs
  Method method;
};

const Scenario kScenarios[] = {
    {"prepare handler registered before the first use", Order::kBeforeFirstUse, Handler::kPrepare,
     Method::kFork},
    {"parent handler registered before the first use", Order::kBeforeFirstUse, Handler::kParent,
     Method::kFork},
    {"child handler registered before the first use", Order::kBeforeFirstUse, Handler::kChild, Method::kFork},
    {"prepare handler registered after the first use", Order::kAfterFirstUse, Handler::kPrepare,
     Method::kFork},
    {"parent handler registered after the first use", Order::kAfterFirstUse, Handler::kParent, Method::kFork},
    {"child handler registered after the first use", Order::kAfterFirstUse, Handler::kChild, Method::kFork},
    {"_Fork, handlers registered before the first use", Order::kBeforeFirstUse, Handler::kChild,
     Method::kUnderscoreFork},
    {"_Fork, handlers registered after the first use", Order::kAfterFirstUse, Handler::kChild,
     Method::kUnderscoreFork},
    {"raw clone, handlers registered before the first use", Order::kBeforeFirstUse, Handler::kChild,
     Method::kRawClone},
    {"raw clone, handlers registered after the first use", Order::kAfterFirstUse, Handler::kChild,
     Method::kRawClone},
};

constexpr int kForksPerScenario = 20;
constexpr int kChildSeconds = 5;      // a child that has not exited by then is taken as hung
constexpr int kScenarioSeconds = 20;  // the scenario's own process, forks and writer included

// Waits for a process, for at most seconds; one still running then gets SIGALRM, as an alarm of its own
// would give it. The status as a shell shows it: the exit code, or 128 + the signal.
int waitUnderAlarm(pid_t child, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done == 0) {
    ::kill(child, SIGALRM);
    done = ::waitpid(child, &status, 0);
  }
  if (done != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's own runtime survives only the forks that its fork() interceptor sees: in a child of
// _Fork or of a raw clone it hangs on its internal locks or reports the parent's threads as running.
constexpr bool kSanitizerSurvivesUnseenForks = false;
#else
constexpr bool kSanitizerSurvivesUnseenForks = true;
#endif

pid_t forkWith(Method method) {
  switch (method) {
    case Method::kFork:
      return ::fork();
    case Method::kUnderscoreFork:
      return ::_Fork();
    case Method::kRawClone:
      // Like fork, on a copy of the caller's stack, but straight to the kernel: no handlers, no libc.
      return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  }
  return -1;
}

void logFromPrepare() {
  gLog("module", __FILE__, __LINE__, "prepare handler");
}
void logFromParent() {
  gLog("module", __FILE__, __LINE__, "parent handler");
}
void logFromChild() {
  gLog("module", __FILE__, __LINE__, "child handler of %d", static_cast<int>(::getpid()));
}

void registerHandlers(Handler handler) {
  ::pthread_atfork(handler == Handler::kPrepare ? logFromPrepare : nullptr,
                   handler == Handler::kParent ? logFromParent : nullptr,
                   handler == Handler::kChild ? logFromChild : nullptr);
}

// The scenario's own process: loads the library, keeps a thread writing, and forks. The exit code is
// 0, or the status of the first child that failed, or 1 to 3 when the setup failed.
int runScenario(const Scenario& scenario) {
  if (scenario.order == Order::kBeforeFirstUse) {
    registerHandlers(scenario.handler);
  }
  void* library = ::dlopen(ZORV_SKIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return 1;
  }
  gOpenLog = reinterpret_cast<OpenLog>(::dlsym(library, "PluginOpenLog"));
  gLog = reinterpret_cast<Log>(::dlsym(library, "PluginLog"));
  gCloseLog = reinterpret_cast<CloseLog>(::dlsym(library, "PluginCloseLog"));
  if (gOpenLog == nullptr || gLog == nullptr || gCloseLog == nullptr) {
    return 2;
  }
  if (!gOpenLog()) {
    return 3;
  }
  gLog("host", __FILE__, __LINE__, "first use");
  if (scenario.order == Order::kAfterFirstUse) {
    registerHandlers(scenario.handler);
  }

  std::atomic<bool> writing{true};  // relaxed is enough: only ends the writer's loop
  std::thread writer([&] {
    while (writing.load(std::memory_order_relaxed)) {
      gLog("host", __FILE__, __LINE__, "writer");
    }
  });
  int failure = 0;
  for (int i = 0; i < kForksPerScenario && failure == 0; ++i) {
    const pid_t child = forkWith(scenario.method);
    if (child == 0) {
      gLog("host", __FILE__, __LINE__, "child %d", static_cast<int>(::getpid()));
      ::_exit(0);
    }
    failure = child < 0 ? 4 : waitUnderAlarm(child, kChildSeconds);
  }
  writing.store(false, std::memory_order_relaxed);
  writer.join();
  gCloseLog();
  return failure;
}

// The test's own process never loads the library, so that each scenario's load is the first.
class ForkSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { freshDirectory(); }
  void TearDown() override { test::removeLogDirectory(); }
  static void freshDirectory() {
    test::removeLogDirectory();
    test::createLogDirectory();
  }
};

// The records of one scenario: each child's own record and its child handler's carry the child's own
// id, the handlers of the forking process carry the forking thread's.
void checkRecords(const Scenario& scenario, pid_t scenarioPid) {
  int children = 0;
  int childHandlers = 0;
  int parentSide = 0;
  for (const test::Record& record : test::logRecords()) {
    int pid = 0;
    if (std::sscanf(record.message.c_str(), "child %d", &pid) == 1) {
      ++children;
      EXPECT_EQ(record.thread, pid) << "a child's record carries another thread's id";
    } else if (std::sscanf(record.message.c_str(), "child handler of %d", &pid) == 1) {
      ++childHandlers;
      EXPECT_EQ(record.thread, pid) << "a child handler's record carries another thread's id";
    } else if (record.message == "prepare handler" || record.message == "parent handler") {
      ++parentSide;
      EXPECT_EQ(record.thread, scenarioPid);
    }
  }
  const bool handlersRun = scenario.method == Method::kFork;
  EXPECT_EQ(children, kForksPerScenario);
  EXPECT_EQ(childHandlers, handlersRun && scenario.handler == Handler::kChild ? kForksPerScenario : 0);
  EXPECT_EQ(parentSide, handlersRun && scenario.handler != Handler::kChild ? kForksPerScenario : 0);
}

TEST_F(ForkSafetyTest, ChildrenLogWhateverTheHandlersAndTheWayTheyWereMade) {
  for (const Scenario& scenario : kScenarios) {
    if (!kSanitizerSurvivesUnseenForks && scenario.method != Method::kFork) {
      std::printf("not under ThreadSanitizer: %s\n", scenario.name);
      continue;
    }
    SCOPED_TRACE(scenario.name);
    freshDirectory();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
      ::_exit(runScenario(scenario));
    }
    const int status = waitUnderAlarm(process, kScenarioSeconds);
    EXPECT_EQ(status, 0) << "142 is a process that hung";
    if (status == 0) {
      checkRecords(scenario, process);
    }
  }
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
