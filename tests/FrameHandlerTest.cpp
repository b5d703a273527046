// Plugin code on the frame thread: a handler that calls the manager or the container back, deletes the
// manager or throws, while the observer walks the handlers of one frame.
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "FakeEngine.h"
#include "rules/HandlerMayCall.h"
#include "support/FakePlugins.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

using test::Events;
using test::FakeEngine;
using test::FakeFrameSource;
using test::FakePlugin;
using test::makePlugin;
using Strings = std::vector<std::string>;

enum class Path { kCapture, kRender };

// What the second handler of the walk does, once.
enum class HandlerCall {
  kRelease,
  kClearPlugins,
  kSetCapturePlugins,
  kSetRenderPlugins,
  kEnableCapture,
  kEnableRender,
  kDisableCapture,
  kDisableRender,
  kDeleteManager,
  kThrowStdException,
  kThrowInt,
  kThrowWhatThrowsWhenDestroyed,
  kExitThread,
};

struct FrameCallCase {
  const char* scenario;
  Path path;
  HandlerCall call;
  Strings callRecords;  // what the library writes between the handler's own two records
  Strings events;       // handler calls and plugin deletions, from the frame's start to its end
  Strings afterExit;    // the library's records after the frame's Exit
};

void PrintTo(const FrameCallCase& row, std::ostream* out) {
  *out << row.scenario;
}

const char* const kEnter = "Enter >>>>";
const char* const kExit = "Exit <<<<<";
const Strings kCaptureWalk{"capture p1", "capture p2", "capture p3"};
const Strings kRenderWalk{"render p1", "render p2", "render p3"};

// clang-format off
const FrameCallCase kFrameCallCases[] = {
    {"CaptureHandlerReleases", Path::kCapture, HandlerCall::kRelease,
     {kEnter, "capture handler #2 called release on the frame thread: refused"}, kCaptureWalk, {}},
    {"RenderHandlerReleases", Path::kRender, HandlerCall::kRelease,
     {kEnter, "render handler #2 called release on the frame thread: refused"}, kRenderWalk, {}},
    {"CaptureHandlerClearsPlugins", Path::kCapture, HandlerCall::kClearPlugins,
     {kEnter, "capture handler #2 called clearPlugins on the frame thread: refused"}, kCaptureWalk, {}},
    {"RenderHandlerClearsPlugins", Path::kRender, HandlerCall::kClearPlugins,
     {kEnter, "render handler #2 called clearPlugins on the frame thread: refused"}, kRenderWalk, {}},
    {"CaptureHandlerSetsCapturePlugins", Path::kCapture, HandlerCall::kSetCapturePlugins,
     {kEnter, "capture handler #2 called setCapturePlugins on the frame thread: refused"}, kCaptureWalk, {}},
    {"RenderHandlerSetsRenderPlugins", Path::kRender, HandlerCall::kSetRenderPlugins,
     {kEnter, "render handler #2 called setRenderPlugins on the frame thread: refused"}, kRenderWalk, {}},
    {"CaptureHandlerSetsRenderPlugins", Path::kCapture, HandlerCall::kSetRenderPlugins,
     {kEnter, "capture handler #2 called setRenderPlugins on the frame thread: refused"}, kCaptureWalk, {}},
    {"CaptureHandlerEnablesCapture", Path::kCapture, HandlerCall::kEnableCapture,
     {kEnter, "capture handler #2 called enableCapture(true) on the frame thread: refused"}, kCaptureWalk, {}},
    {"RenderHandlerEnablesRender", Path::kRender, HandlerCall::kEnableRender,
     {kEnter, "render handler #2 called enableRender(true) on the frame thread: refused"}, kRenderWalk, {}},
    {"RenderHandlerEnablesCapture", Path::kRender, HandlerCall::kEnableCapture,
     {kEnter, "render handler #2 called enableCapture(true) on the frame thread: refused"}, kRenderWalk, {}},
    // Disabling publishes nothing and changes no list: it stays allowed, with its usual records.
    {"CaptureHandlerDisablesCapture", Path::kCapture, HandlerCall::kDisableCapture,
     {kEnter, kEnter, kExit}, kCaptureWalk, {}},
    {"RenderHandlerDisablesRender", Path::kRender, HandlerCall::kDisableRender,
     {kEnter, kEnter, kExit, kExit}, {"render p1", "render p2"}, {}},
    // The manager goes at once; its observer and plugins once the walk has returned.
    {"CaptureHandlerDeletesTheManager", Path::kCapture, HandlerCall::kDeleteManager,
     {kEnter, "frame walk under way: deleted when it returns", kExit},
     {"capture p1", "capture p2", "capture p3", "delete p1", "delete p2", "delete p3"},
     {kEnter, kExit, kEnter, kEnter, kExit, kExit}},
    {"RenderHandlerDeletesTheManager", Path::kRender, HandlerCall::kDeleteManager,
     {kEnter, "frame walk under way: deleted when it returns", kExit},
     {"render p1", "render p2", "render p3", "delete p1", "delete p2", "delete p3"},
     {kEnter, kExit, kEnter, kEnter, kExit, kExit}},
    {"CaptureHandlerThrowsAStdException", Path::kCapture, HandlerCall::kThrowStdException,
     {}, kCaptureWalk, {}},
    {"RenderHandlerThrowsAnInt", Path::kRender, HandlerCall::kThrowInt, {}, kRenderWalk, {}},
    {"CaptureHandlerThrowsWhatThrowsWhenDestroyed", Path::kCapture, HandlerCall::kThrowWhatThrowsWhenDestroyed,
     {}, kCaptureWalk, {}},
    {"RenderHandlerThrowsWhatThrowsWhenDestroyed", Path::kRender, HandlerCall::kThrowWhatThrowsWhenDestroyed,
     {}, kRenderWalk, {}},
    // pthread_exit ends the frame thread's walk, and nothing else: the next frame reaches every handler.
    {"CaptureHandlerExitsItsThread", Path::kCapture, HandlerCall::kExitThread, {}, {"capture p1", "capture p2"},
     {}},
    {"RenderHandlerExitsItsThread", Path::kRender, HandlerCall::kExitThread, {}, {"render p1", "render p2"}, {}},
};
// clang-format on

// An exception whose destruction throws another one. The C++ runtime leaves the memory of an exception
// whose destructor threw unfreed; the test frees it, so that the leak checkers see what the library
// does.
struct ThrowsWhenDestroyed {
  ThrowsWhenDestroyed() { unfreed = this; }  // thrown as a temporary, so built in the exception's place
  ThrowsWhenDestroyed(const ThrowsWhenDestroyed&) = delete;
  ~ThrowsWhenDestroyed() noexcept(false) { throw std::runtime_error("thrown again"); }

  static void freeTheLastOne() {
#if defined(__GLIBCXX__)
    if (unfreed != nullptr) {
      abi::__cxa_free_exception(unfreed);
    }
#endif
    unfreed = nullptr;
  }
  static void* unfreed;
};
void* ThrowsWhenDestroyed::unfreed = nullptr;

// The records that a handler's throw leaves in the frame, between its Enter and Exit records.
Strings faultRecords(const FrameCallCase& row) {
  const std::string handler = row.path == Path::kCapture ? "capture handler #2" : "render handler #2";
  switch (row.call) {
    case HandlerCall::kThrowStdException:
      return {handler + " threw: no camera?attached"};
    case HandlerCall::kThrowInt:
      return {handler + " threw something other than a std::exception"};
    case HandlerCall::kThrowWhatThrowsWhenDestroyed:
      return {handler + " threw something other than a std::exception", handler + " threw: thrown again"};
    default:
      return {};
  }
}

class FrameHandlerTest : public test::LogDirectoryTest, public ::testing::WithParamInterface<FrameCallCase> {
 protected:
  void SetUp() override {
    LogDirectoryTest::SetUp();
    manager = createZorvRtcAvPluginManager();
    manager->addPlugin("p1", makePlugin<1>);
    manager->addPlugin("p2", makePlugin<2>);
    manager->addPlugin("p3", makePlugin<3>);
    IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
    for (std::int32_t i = 0; i < container->getPluginCount(); ++i) {
      plugins.push_back(static_cast<FakePlugin*>(container->getPlugin(i)));
    }
    IZorvRTCAvPlugin* list[] = {plugins[0], plugins[1], plugins[2]};
    manager->setCapturePlugins(list, 3);
    manager->setRenderPlugins(list, 3);
    manager->attachToEngine(&engine);
    manager->enableCapture(true);
    manager->enableRender(true);
    observer = source.registered;
    restartLog();
  }
  void TearDown() override {
    delete manager;  // resets the process-wide manager for the next test
    Events::take();
    LogDirectoryTest::TearDown();
  }
  void restartLog() {
    LogDirectoryTest::restartLog();
    Events::take();
  }

  // The handler's call, between two records of its own that mark where the library's records of it are.
  void callFromHandler(HandlerCall call) {
    if (call == HandlerCall::kThrowStdException) {
      throw std::runtime_error("no camera\nattached");
    }
    if (call == HandlerCall::kThrowInt) {
      throw 7;
    }
    if (call == HandlerCall::kThrowWhatThrowsWhenDestroyed) {
      throw ThrowsWhenDestroyed();
    }
#if !defined(_WIN32)
    if (call == HandlerCall::kExitThread) {
      ::pthread_exit(nullptr);
    }
#endif
    PluginLog("fake plugin", __FILE__, __LINE__, "call begins");
    IZorvRTCAvPlugin* list[] = {plugins[0]};
    switch (call) {
      case HandlerCall::kRelease:
        manager->release();
        break;
      case HandlerCall::kClearPlugins:
        manager->getPluginContainer()->clearPlugins();
        break;
      case HandlerCall::kSetCapturePlugins:
        manager->setCapturePlugins(list, 1);
        break;
      case HandlerCall::kSetRenderPlugins:
        manager->setRenderPlugins(list, 1);
        break;
      case HandlerCall::kEnableCapture:
        manager->enableCapture(true);
        break;
      case HandlerCall::kEnableRender:
        manager->enableRender(true);
        break;
      case HandlerCall::kDisableCapture:
        manager->enableCapture(false);
        break;
      case HandlerCall::kDisableRender:
        manager->enableRender(false);
        break;
      case HandlerCall::kDeleteManager:
        delete manager;
        manager = nullptr;
        break;
      case HandlerCall::kThrowStdException:
      case HandlerCall::kThrowInt:
      case HandlerCall::kThrowWhatThrowsWhenDestroyed:
      case HandlerCall::kExitThread:
        break;
    }
    PluginLog("fake plugin", __FILE__, __LINE__, "call ends");
  }

  bool deliver(Path path) {
    int picture = 0;
    return path == Path::kCapture ? observer->onCaptureVideoFrame(&picture)
                                  : observer->onRenderVideoFrame(&picture, &picture);
  }

#if !defined(_WIN32)
  // Delivers on a thread of its own, which a handler may end.
  void deliverOnAThreadOfItsOwn(Path path) {
    struct Delivery {
      FrameHandlerTest* test;
      Path path;
    } delivery{this, path};
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                    const Delivery& on = *static_cast<Delivery*>(argument);
                    on.test->deliver(on.path);
                    return nullptr;
                  },
                  &delivery),
              0);
    ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  }
#endif

  FakeFrameSource source;
  FakeEngine engine{&source};
  IZorvRTCAvPluginManager* manager = nullptr;
  IZorvRTCVideoFrameObserver* observer = nullptr;
  std::vector<FakePlugin*> plugins;
};

TEST_P(FrameHandlerTest, RefusesDefersOrContainsWhatAHandlerDoes) {
  const FrameCallCase& row = GetParam();
  bool called = false;
  const std::function<void()> once = [this, &row, &called] {
    if (!called) {
      called = true;
      callFromHandler(row.call);
    }
  };
  if (row.path == Path::kCapture) {
    plugins[1]->capture.during = once;
  } else {
    plugins[1]->render.during = once;
  }
  const bool disabling = row.call == HandlerCall::kDisableCapture || row.call == HandlerCall::kDisableRender;
  const bool exitsThread = row.call == HandlerCall::kExitThread;
  if (exitsThread) {
#if defined(_WIN32)
    GTEST_SKIP() << "a thread's exit unwinds the C++ frames of POSIX threads only";
#else
    deliverOnAThreadOfItsOwn(row.path);
#endif
  } else {
    EXPECT_EQ(deliver(row.path), !disabling);
  }
  ThrowsWhenDestroyed::freeTheLastOne();
  EXPECT_EQ(Events::take(), row.events);

  PluginCloseLog();
  const std::vector<test::Record> records = test::logRecords();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records.front().message, kEnter);
  Strings callRecords;
  Strings afterExit;
  Strings faults;
  bool inCall = false;
  bool exited = false;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const test::Record& record = records[i];
    if (record.tag == "fake plugin") {
      inCall = record.message == "call begins";
    } else if (inCall) {
      callRecords.push_back(record.message);
    } else if (exited) {
      afterExit.push_back(record.message);
    } else if (record.message == kExit) {
      exited = true;
    } else {
      faults.push_back(record.message);
    }
  }
  EXPECT_EQ(exited, !exitsThread) << "the frame keeps its Exit record unless its thread ends";
  EXPECT_EQ(afterExit, row.afterExit);
  EXPECT_EQ(faults, faultRecords(row));
  EXPECT_EQ(callRecords, row.callRecords);

  if (manager == nullptr) {
    return;  // deleted by the handler, and its parts after the frame
  }
  // A refused or contained call leaves the walk's handlers as they were: the next frame reaches them
  // all, once each.
  ASSERT_NE(manager->getPluginContainer(), nullptr);
  EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 3);
  if (!disabling) {
    deliver(row.path);
    EXPECT_EQ(Events::take(), row.path == Path::kCapture ? kCaptureWalk : kRenderWalk);
  }
}

std::string scenarioName(const ::testing::TestParamInfo<FrameCallCase>& row) {
  return row.param.scenario;
}

INSTANTIATE_TEST_SUITE_P(PluginCode, FrameHandlerTest, ::testing::ValuesIn(kFrameCallCases), scenarioName);

// The walk is marked for its own thread only: the host's thread may still switch a path off meanwhile.
TEST_F(FrameHandlerTest, AnotherThreadsCallDuringAWalkIsNotRefused) {
  plugins[1]->capture.during = [this] {
    std::thread host([this] { manager->enableCapture(false); });
    host.join();
  };
  EXPECT_FALSE(deliver(Path::kCapture));
  EXPECT_EQ(Events::take(), kCaptureWalk);
  EXPECT_EQ(messages(), (Strings{kEnter, kEnter, kEnter, kExit, kExit}));
}

// Outside a walk, the same calls from the host's thread do what they always did.
TEST_F(FrameHandlerTest, CallsOutsideAWalkAreNotRefused) {
  IZorvRTCAvPlugin* list[] = {plugins[0]};
  manager->enableCapture(false);
  manager->setCapturePlugins(list, 1);
  manager->enableCapture(true);
  manager->getPluginContainer()->clearPlugins();
  manager->release();
  EXPECT_EQ(manager->getPluginContainer(), nullptr);
  EXPECT_EQ(test::logMessages(),
            (Strings{kEnter, kEnter, kExit,  kEnter,        kEnter,        kExit,         kExit, kEnter,
                     kEnter, kExit,  kEnter, "deleting p1", "deleting p2", "deleting p3", kExit, kEnter,
                     kEnter, kExit,  kEnter, kEnter,        kExit,         kExit,         kExit}));
}

// The library's table of what a handler may call, for the calls of the cases above; false for what is
// no call of the manager or the container.
bool tableCall(HandlerCall call, ::zorv::skiv::HandlerCall& made) {
  using Made = ::zorv::skiv::HandlerCall;
  switch (call) {
    case HandlerCall::kRelease:
      made = Made::kRelease;
      return true;
    case HandlerCall::kClearPlugins:
      made = Made::kClearPlugins;
      return true;
    case HandlerCall::kSetCapturePlugins:
      made = Made::kSetCapturePlugins;
      return true;
    case HandlerCall::kSetRenderPlugins:
      made = Made::kSetRenderPlugins;
      return true;
    case HandlerCall::kEnableCapture:
      made = Made::kEnableCaptureTrue;
      return true;
    case HandlerCall::kEnableRender:
      made = Made::kEnableRenderTrue;
      return true;
    case HandlerCall::kDisableCapture:
      made = Made::kEnableCaptureFalse;
      return true;
    case HandlerCall::kDisableRender:
      made = Made::kEnableRenderFalse;
      return true;
    case HandlerCall::kDeleteManager:
      made = Made::kManagerDeletion;
      return true;
    default:
      return false;
  }
}

// What the cases above show the library doing is what its table says: a refused call writes its
// refusal, the deletion is put off, and an allowed call takes effect with no refusal.
TEST(FrameHandlerRulesTest, TheLibraryRefusesAndDefersAsItsTableSays) {
  for (const FrameCallCase& row : kFrameCallCases) {
    ::zorv::skiv::HandlerCall made{};
    if (!tableCall(row.call, made)) {
      continue;
    }
    const auto says = [&row](const char* words) {
      for (const std::string& record : row.callRecords) {
        if (record.find(words) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    EXPECT_EQ(says("on the frame thread: refused"), fromAHandler(made) == FromAHandler::kRefused)
        << row.scenario;
    EXPECT_EQ(says("deleted when it returns"), fromAHandler(made) == FromAHandler::kDeferred) << row.scenario;
  }
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
