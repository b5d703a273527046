// Forking a host that logs: another module's fork handlers that log, registered before or after the
// library's first use, children made by fork, _Fork or a raw clone, which run no handlers at all, and
// forks that land while another thread holds the C library's time-zone lock or reopens the log.
// Each scenario runs in a process of its own that loads the shared library afresh, as a host does,
// while a second thread of it writes records; every process that could hang is under an alarm.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/HostTestLibrary.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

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

// Runs step over and over on a thread of its own until the object is destroyed. The constructor returns
// once step has run once, so that the forks that follow land while the thread is at work.
class BusyThread {
 public:
  explicit BusyThread(std::function<void()> step)
      : thread([this, step] {
          while (running.load(std::memory_order_relaxed)) {
            step();
            ran.store(true, std::memory_order_relaxed);
          }
        }) {
    while (!ran.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
    }
  }
  ~BusyThread() {
    running.store(false, std::memory_order_relaxed);
    thread.join();
  }
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;

 private:
  std::atomic<bool> running{true};  // relaxed is enough: only ends the loop
  std::atomic<bool> ran{false};     // relaxed: a handshake that publishes nothing
  std::thread thread;
};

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

// Loads the library in the scenario's process and resolves the three names: 0, or 1 or 2 on failure.
int loadLibrary() {
  void* library = ::dlopen(kHostTestLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return 1;
  }
  gOpenLog = reinterpret_cast<OpenLog>(::dlsym(library, "PluginOpenLog"));
  gLog = reinterpret_cast<Log>(::dlsym(library, "PluginLog"));
  gCloseLog = reinterpret_cast<CloseLog>(::dlsym(library, "PluginCloseLog"));
  return gOpenLog == nullptr || gLog == nullptr || gCloseLog == nullptr ? 2 : 0;
}

// The scenario's own process: loads the library, keeps a thread writing, and forks. The exit code is
// 0, or the status of the first child that failed, or 1 to 3 when the setup failed.
int runScenario(const Scenario& scenario) {
  if (scenario.order == Order::kBeforeFirstUse) {
    registerHandlers(scenario.handler);
  }
  if (const int failed = loadLibrary()) {
    return failed;
  }
  if (!gOpenLog()) {
    return 3;
  }
  gLog("host", __FILE__, __LINE__, "first use");
  if (scenario.order == Order::kAfterFirstUse) {
    registerHandlers(scenario.handler);
  }

  int failure = 0;
  {
    const BusyThread writer([] { gLog("host", __FILE__, __LINE__, "writer"); });
    for (int i = 0; i < kForksPerScenario && failure == 0; ++i) {
      const pid_t child = forkWith(scenario.method);
      if (child == 0) {
        gLog("host", __FILE__, __LINE__, "child %d", static_cast<int>(::getpid()));
        ::_exit(0);
      }
      failure = child < 0 ? 4 : waitUnderAlarm(child, kChildSeconds);
    }
  }
  gCloseLog();
  return failure;
}

constexpr int kBusyForks = 400;
constexpr int kChildWroteIntoItsOwnFile = 6;

// A child of a busy parent: opens a file of its own first, which takes the lowest free number, the one
// that the log may have just given up; then logs, reopens the log and logs again. None of that may wait
// for ever or reach its own file. The exit code is 0, or 5 or kChildWroteIntoItsOwnFile.
[[noreturn]] void runBusyParentsChild() {
  const std::string own = test::logDirectory() + "child-" + std::to_string(::getpid()) + ".scratch";
  const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::_exit(5);
  }
  gLog("host", __FILE__, __LINE__, "child %d", static_cast<int>(::getpid()));
  gCloseLog();
  gOpenLog();
  gLog("host", __FILE__, __LINE__, "child %d reopened", static_cast<int>(::getpid()));
  gCloseLog();
  struct stat info {};
  const bool untouched = ::fstat(fd, &info) == 0 && info.st_size == 0;
  if (untouched) {
    ::unlink(own.c_str());
  }
  ::_exit(untouched ? 0 : kChildWroteIntoItsOwnFile);
}

// A parent in which another module's thread keeps calling localtime_r, which holds the C library's
// time-zone lock, and a thread keeps closing and reopening the log, while this thread, which has not
// read a time itself, forks. The exit code is 0, or the status of the first child that failed.
int runBusyParent() {
  if (const int failed = loadLibrary()) {
    return failed;
  }
  // The C library reads the zone once before the threads start, as a host's start-up does; its own lock
  // guards what it changes later, which ThreadSanitizer does not see.
  ::tzset();
  // The first open happens before the forks.
  gOpenLog();
  int failure = 0;
  {
    const BusyThread zone([] {
      const std::time_t now = std::time(nullptr);
      std::tm fields{};
      ::localtime_r(&now, &fields);
    });
    const BusyThread reopener([] {
      gCloseLog();
      gOpenLog();
    });
    for (int i = 0; i < kBusyForks && failure == 0; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        runBusyParentsChild();
      }
      failure = child < 0 ? 4 : waitUnderAlarm(child, kChildSeconds);
    }
  }
  gCloseLog();
  return failure;
}

// A parent in which a host thread keeps calling the factory, which writes its records, while this
// thread forks; each child calls the factory once. The exit code is 0, 1 to 3 when the setup failed, or
// the status of the first child that failed.
int runParentCallingTheFactory() {
  if (const int failed = loadLibrary()) {
    return failed;
  }
  using Factory = IZorvRTCAvPluginManager* (*)();  // its own type: UBSan refuses a call through another
  void* const library = ::dlopen(kHostTestLibrary, RTLD_NOW | RTLD_NOLOAD);
  const auto factory = reinterpret_cast<Factory>(
      library != nullptr ? ::dlsym(library, "createZorvRtcAvPluginManager") : nullptr);
  if (factory == nullptr) {
    return 3;
  }
  factory();  // the first call completes before any other, as the host lets it
  const BusyThread caller([factory] { factory(); });
  int failure = 0;
  for (int i = 0; i < kBusyForks && failure == 0; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      factory();
      ::_exit(0);
    }
    failure = child < 0 ? 4 : waitUnderAlarm(child, kChildSeconds);
  }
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

TEST_F(ForkSafetyTest, ChildOfAParentInTheTimeZoneLockAndReopeningTheLogNeitherHangsNorMisdirects) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t process = ::fork();
  ASSERT_GE(process, 0);
  if (process == 0) {
    ::_exit(runBusyParent());
  }
  constexpr int kBusySeconds = 60;  // several hundred forks of a process with two busy threads
  const int status = waitUnderAlarm(process, kBusySeconds);
  EXPECT_EQ(status, 0) << "142: a child hung; " << kChildWroteIntoItsOwnFile
                       << ": a child's record reached a file of its own";
  for (const test::Record& record : test::logRecords()) {
    int pid = 0;
    if (std::sscanf(record.message.c_str(), "child %d", &pid) == 1) {
      EXPECT_EQ(record.thread, pid) << "a child's record carries another thread's id";
    }
  }
}

TEST_F(ForkSafetyTest, ChildOfAParentInTheFactoryDoesNotWaitForItsLock) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t process = ::fork();
  ASSERT_GE(process, 0);
  if (process == 0) {
    ::_exit(runParentCallingTheFactory());
  }
  const int status = waitUnderAlarm(process, 60);
  EXPECT_EQ(status, 0) << "142: a child hung in the factory";
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
