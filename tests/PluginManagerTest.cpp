// The plugin manager and its factory: one manager per process, its records, release and the engine.
#include <atomic>
#include <functional>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "support/FailingAllocation.h"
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
using test::logMessages;
using test::logRecords;
using test::makeNothing;
using test::makePlugin;
using test::makeReentrantPlugin;
using test::Reentry;
using Strings = std::vector<std::string>;

// Tests work on the one manager that the factory keeps for the process. Whatever manager points to
// at the end is deleted in TearDown, so a test that deletes it itself must then set it to null or
// store a new manager there.
class PluginManagerTest : public test::LogDirectoryTest {
 protected:
  void TearDown() override {
    // Deleting a null pointer does nothing, so tests that end without a manager need no special
    // case. Deletion adds events, hence the take() after it.
    delete manager;  // resets the process-wide manager for the next test
    Events::take();
    LogDirectoryTest::TearDown();
  }
  // The manager, with what its creation wrote discarded.
  void create() {
    manager = createZorvRtcAvPluginManager();
    restartLog();
  }
  void restartLog() {
    // The qualified name reaches the base version, as the plain name would call this method again.
    // Records and events are dropped together so that both start at the same moment.
    LogDirectoryTest::restartLog();
    Events::take();
  }

  IZorvRTCAvPluginManager* manager = nullptr;
};

// The first factory call writes records 0 and 7. Between them the constructor writes six: its own
// pair around two nested pairs. The second call adds just records 8 and 9, which shows that
// nothing was built again.
TEST_F(PluginManagerTest, TwoFactoryCallsReturnOneManagerBuiltOnce) {
  manager = createZorvRtcAvPluginManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(createZorvRtcAvPluginManager(), manager);
  PluginCloseLog();
  const std::vector<test::Record> records = logRecords();
  Strings texts;
  for (const test::Record& record : records) {
    texts.push_back(record.message);
  }
  EXPECT_EQ(texts, (Strings{"Enter >>>>", "Enter >>>>", "Enter >>>>", "Exit <<<<<", "Enter >>>>",
                            "Exit <<<<<", "Exit <<<<<", "Exit <<<<<", "Enter >>>>", "Exit <<<<<"}));
  ASSERT_EQ(records.size(), 10u);
  // Records 7 and 9 are the exits of the building call and of the call that found a manager.
  // Records 0 and 8 are their entries and share one call site.
  EXPECT_NE(records[7].line, records[9].line) << "the two exits of the factory come from their own sites";
  EXPECT_EQ(records[0].line, records[8].line);
}

// The container's address must not change when a plugin is added, so a host may keep the pointer
// while the manager is neither released nor destroyed.
TEST_F(PluginManagerTest, NewManagerHasAnEmptyContainerThatStaysTheSame) {
  create();
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->getPluginCount(), 0);
  manager->addPlugin("a", makePlugin<1>);
  EXPECT_EQ(manager->getPluginContainer(), container);
  EXPECT_EQ(container->getPluginCount(), 1);
}

// The manager drops the container's -1, so its return value does not tell a host whether a plugin
// was registered. The count and the records do.
TEST_F(PluginManagerTest, RefusedRegistrationsStillReturnZero) {
  create();
  EXPECT_EQ(manager->addPlugin("a", makePlugin<1>), 0);
  EXPECT_EQ(manager->addPlugin("a", makePlugin<2>), 0);
  EXPECT_EQ(manager->addPlugin("b", makeNothing), 0);
  EXPECT_EQ(Events::take(), (Strings{"factory p1", "factory nothing"}));
  const Strings records = messages();
  EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 1);
  const Strings refusedDuplicate{"Enter >>>>", "Enter >>>>", "plugin name hase been exist", "Exit <<<<<"};
  // Five records come from the success: the manager's pair around the container's pair, with the
  // success message inside. Each refusal writes four, as the container's exit record is missing
  // and a reason stands in for the success message. The duplicate therefore occupies positions 5
  // to 8.
  ASSERT_EQ(records.size(), 5u + 4u + 4u);
  EXPECT_EQ(Strings(records.begin() + 5, records.begin() + 9), refusedDuplicate);
}

// A null frame source ends the attachment after one request, and the result is still 0.
TEST_F(PluginManagerTest, AttachToAnEngineWithoutAFrameSourceAsksOnce) {
  create();
  FakeEngine engine(nullptr);
  EXPECT_EQ(manager->attachToEngine(&engine), 0);
  EXPECT_EQ(engine.frameSourceCalls, 1);
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
}

TEST_F(PluginManagerTest, AttachRegistersTheObserverThatDeliversTheFrames) {
  create();
  FakeFrameSource source;
  FakeEngine engine(&source);
  EXPECT_EQ(manager->attachToEngine(&engine), 0);
  // An engine that has a source is asked twice, against once when it has none, but the observer is
  // registered a single time.
  EXPECT_EQ(engine.frameSourceCalls, 2);
  EXPECT_EQ(source.registrations, 1);
  ASSERT_NE(source.registered, nullptr);

  manager->addPlugin("a", makePlugin<1>);
  IZorvRTCAvPlugin* plugin = manager->getPluginContainer()->getPlugin(0);
  // A frame reaches a plugin once it is registered, chosen for capture and capture is enabled. The
  // list passed here is one pointer long.
  manager->setCapturePlugins(&plugin, 1);
  manager->enableCapture(true);
  // Drops "factory p1", so that the event below can come only from the frame.
  Events::take();
  EXPECT_TRUE(source.registered->onCaptureVideoFrame(nullptr));
  EXPECT_EQ(Events::take(), Strings{"capture p1"});
}

// The result is 0 as for a successful attachment. The record is what gives the refusal away, and
// no exit record follows it.
TEST_F(PluginManagerTest, NullEngineIsRefusedWithARecord) {
  create();
  EXPECT_EQ(manager->attachToEngine(nullptr), 0);
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "engine == nullptr"}));
}

// Both calls enter the manager and then a nested call, but enableCapture leaves one exit record
// fewer than enableRender. The log restarts before each call so that the numbers are per call, and
// enabling and disabling must write the same.
TEST_F(PluginManagerTest, EnableCaptureWritesThreeRecordsAndEnableRenderFour) {
  create();
  for (bool enable : {true, false}) {
    restartLog();
    EXPECT_EQ(manager->enableCapture(enable), 0);
    EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<"}));
    restartLog();
    EXPECT_EQ(manager->enableRender(enable), 0);
    EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<", "Exit <<<<<"}));
  }
}

TEST_F(PluginManagerTest, HostValueAndReservedOperationWriteNothing) {
  create();
  EXPECT_EQ(manager->setHostValue(-7), 0);
  EXPECT_EQ(manager->reservedOperation(INTPTR_MAX), 0);
  EXPECT_TRUE(messages().empty());
}

// With a count of 0 or -1 the null array must not be read. Each call still writes its outer and
// nested pairs, which gives eight records.
TEST_F(PluginManagerTest, CollectingWithNoPluginsStillWritesItsRecords) {
  create();
  EXPECT_EQ(manager->setCapturePlugins(nullptr, 0), 0);
  EXPECT_EQ(manager->setRenderPlugins(nullptr, -1), 0);
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<", "Exit <<<<<", "Enter >>>>",
                                 "Enter >>>>", "Exit <<<<<", "Exit <<<<<"}));
}

TEST_F(PluginManagerTest, ReleaseDestroysTheObserverThenThePluginsThenClosesTheLog) {
  create();
  manager->addPlugin("a", makePlugin<1>);
  restartLog();
  manager->release();
  EXPECT_EQ(Events::take(), Strings{"delete p1"});
  PluginLog("t", __FILE__, __LINE__, "after release");  // dropped: the log is closed
  // PluginOpenLog returns true when it opens a log and false when one is open already. Success
  // here therefore proves that release had closed it.
  EXPECT_TRUE(PluginOpenLog()) << "release closes the log";
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<",                               // observer
                     "Enter >>>>", "Enter >>>>", "deleting p1", "Exit <<<<<", "Exit <<<<<",  // container
                     "Exit <<<<<"}));

  restartLog();
  // The manager object outlives release, so the host may call it again. With the observer and the
  // container gone, just the outer pair of records is left.
  manager->release();
  EXPECT_TRUE(Events::take().empty()) << "a second release destroys nothing";
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
}

// A released manager remains the process's manager without a container. The factory hands it out
// again and opens a log but does not rebuild it, so a host that wants a working manager must
// delete this one first.
TEST_F(PluginManagerTest, AfterReleaseTheFactoryReturnsTheSameManagerWithANewLog) {
  create();
  manager->release();
  EXPECT_EQ(manager->getPluginContainer(), nullptr);
  EXPECT_EQ(manager->reservedOperation(1), 0);
  EXPECT_EQ(manager->setHostValue(1), 0);
  EXPECT_EQ(createZorvRtcAvPluginManager(), manager);
  EXPECT_FALSE(PluginOpenLog()) << "the factory opened a new log";
  EXPECT_EQ(manager->getPluginContainer(), nullptr) << "a released manager is not rebuilt";
}

// Six calls write six equal records. The results are 0 as before the release, so a host cannot
// tell from them that nothing happened. The untouched engine and source show that the calls stop
// before using their arguments.
TEST_F(PluginManagerTest, OperationsAfterReleaseWriteOneRecordAndDoNothing) {
  create();
  manager->release();
  restartLog();
  FakeFrameSource source;
  FakeEngine engine(&source);
  IZorvRTCAvPlugin* none[] = {nullptr};
  EXPECT_EQ(manager->enableCapture(true), 0);
  EXPECT_EQ(manager->enableRender(true), 0);
  EXPECT_EQ(manager->attachToEngine(&engine), 0);
  EXPECT_EQ(manager->addPlugin("a", makePlugin<1>), 0);
  EXPECT_EQ(manager->setCapturePlugins(none, 1), 0);
  EXPECT_EQ(manager->setRenderPlugins(none, 1), 0);
  EXPECT_EQ(engine.frameSourceCalls, 0);
  EXPECT_EQ(source.registrations, 0);
  EXPECT_TRUE(Events::take().empty()) << "no factory is called";
  EXPECT_EQ(messages(), Strings(6, "manager has been released"));
}

TEST_F(PluginManagerTest, DestroyingTheManagerLeavesTheLogOpenAndAllowsAFreshOne) {
  create();
  manager->addPlugin("a", makePlugin<1>);
  restartLog();
  // Unlike release, the destructor does not close the log, so its own last record is still
  // written.
  delete manager;
  EXPECT_EQ(Events::take(), Strings{"delete p1"});
  EXPECT_FALSE(PluginOpenLog()) << "the destructor leaves the log open";
  const Strings records = messages();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "Exit <<<<<");

  restartLog();
  // Replaces the pointer that the delete left dangling, so that TearDown deletes the new manager
  // instead of the old one again.
  manager = createZorvRtcAvPluginManager();
  EXPECT_EQ(messages().size(), 8u) << "the factory's two records and the constructor's six";
  ASSERT_NE(manager->getPluginContainer(), nullptr);
  EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 0);
}

// Round by round the failure moves one allocation further: skip 0 fails the first, skip 1 the
// second. The loop ends when the factory finishes with the failure still armed, which means that
// every allocation it makes has had its turn.
TEST_F(PluginManagerTest, AllocationFailureAnywhereInTheFactoryLeavesNoManagerBehind) {
  bool completed = false;
  // The limit of 1000 stops a loop that would not end. Reaching it leaves completed false, and the
  // last expectation reports that.
  for (int skip = 0; skip < 1000 && !completed; ++skip) {
    test::failAllocationAfter(skip);
    try {
      manager = createZorvRtcAvPluginManager();
      // A failure may also strike without an exception reaching this point. Then disarming returns
      // true, the round does not count as the last, and the manager must still be usable.
      completed = !test::disarmAllocationFailure();
    } catch (const std::bad_alloc&) {
      ASSERT_TRUE(test::disarmAllocationFailure());
      manager = createZorvRtcAvPluginManager();  // builds afresh: nothing half-built was kept
    }
    ASSERT_NE(manager->getPluginContainer(), nullptr) << "after failing allocation " << skip;
    EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 0);
    if (!completed) {
      // The next round needs the factory to build again and to open the log again, so both are
      // undone here.
      delete manager;
      manager = nullptr;
      PluginCloseLog();
    }
  }
  EXPECT_TRUE(completed);
}

// A plugin whose destructor allocates nothing, so it can be destroyed while every allocation fails.
struct QuietPlugin final : IZorvRTCAvPlugin {
  // A plain counter instead of Events, whose strings may allocate while allocations are made to
  // fail.
  static int deleted;
  ~QuietPlugin() override { ++deleted; }
  void* queryInterface(std::uint32_t) override { return nullptr; }
};
int QuietPlugin::deleted = 0;
IZorvRTCAvPlugin* makeQuietPlugin() {
  return new QuietPlugin();
}

TEST_F(PluginManagerTest, TeardownSurvivesWhenNoRecordCanBeAllocated) {
  create();
  manager->addPlugin("a", makeQuietPlugin);
  manager->addPlugin("b", makeQuietPlugin);
  test::failEveryAllocation();
  // An exception leaving a destructor would normally terminate the process, so reaching the next
  // line is itself part of the result.
  delete manager;  // it must neither throw nor terminate
  manager = nullptr;
  test::disarmAllocationFailure();  // its records fit the stack, so they may not have allocated at all
  EXPECT_EQ(QuietPlugin::deleted, 2);
}

// A destructor cannot return a value, so the manager it obtained is left here for the test to pick
// up.
IZorvRTCAvPluginManager* gSeenDuringTeardown = nullptr;
// Its destructor calls the factory while the manager's own destructor is still running.
struct FactoryCallingPlugin final : IZorvRTCAvPlugin {
  ~FactoryCallingPlugin() override { gSeenDuringTeardown = createZorvRtcAvPluginManager(); }
  void* queryInterface(std::uint32_t) override { return nullptr; }
};
IZorvRTCAvPlugin* makeFactoryCallingPlugin() {
  return new FactoryCallingPlugin();
}

// Deleting the manager deletes its plugin, whose destructor asks the factory for a manager. The
// factory must have let go of the dying one before the plugins are destroyed, or it would return a
// pointer that is about to dangle.
TEST_F(PluginManagerTest, FactoryNeverHandsOutAManagerBeingDestroyed) {
  create();
  IZorvRTCAvPluginManager* dying = manager;
  manager->addPlugin("a", makeFactoryCallingPlugin);
  delete manager;
  manager = gSeenDuringTeardown;  // the fresh one, deleted by TearDown
  ASSERT_NE(manager, nullptr);
  // The new manager was created while the old one still occupied its memory, so the two addresses
  // cannot coincide by reuse.
  EXPECT_NE(manager, dying);
  EXPECT_NE(manager->getPluginContainer(), nullptr);
}

TEST_F(PluginManagerTest, ConcurrentFirstCallsBuildOneManager) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};  // relaxed suffices: only lines the threads up
  // Sized before the threads start, so each thread writes to its own element and the vector does
  // not move under them.
  std::vector<IZorvRTCAvPluginManager*> results(kThreads, nullptr);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      ready.fetch_add(1, std::memory_order_relaxed);
      // Spins until all eight threads have arrived, so that their first calls to the factory fall
      // close together.
      while (ready.load(std::memory_order_relaxed) < kThreads) {
      }
      results[t] = createZorvRtcAvPluginManager();
    });
  }
  for (std::thread& host : hosts) {
    host.join();
  }
  manager = results[0];
  EXPECT_EQ(std::set<IZorvRTCAvPluginManager*>(results.begin(), results.end()).size(), 1u);
  // Each of the 8 calls writes its own pair and one constructor adds 6, which makes 22. A second
  // construction would add 6 more.
  EXPECT_EQ(messages().size(), static_cast<std::size_t>(kThreads * 2 + 6)) << "one constructor ran";
}

// Plugin code that calls back into the library from inside the host's call: plugin "r"'s factory, its
// destructor or its queryInterface makes one call, and the row says what that call writes and what is
// left afterwards.
enum class Call {
  kRegisterReentrant,  // "r", with the factory that calls back
  kRegisterOwnName,    // "r" again, with a plain factory
  kRegisterOther,      // "x", with a plain factory
  kClear,
  kRelease,
  kDestroy,
  kCount,
  kGetFirst,
  kCollectCapture,  // setCapturePlugins with "r" and "b", whose queryInterface calls back
  kCollectRender,
};

bool collects(Call call) {
  return call == Call::kCollectCapture || call == Call::kCollectRender;
}

// One row pairs a call by the host with the call that plugin code makes inside it. For registry,
// an empty string means that the container is there but holds nothing, which differs from null.
struct ReentryCase {
  const char* scenario;
  Call host;             // what the host is doing meanwhile
  Call plugin;           // what the plugin's code calls
  Strings callRecords;   // the records of the plugin's call
  Strings events;        // the host call's factory calls, deletions and what the plugin's call saw
  const char* registry;  // the plugins registered afterwards, or null when the manager has no container
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const ReentryCase& row, std::ostream* out) {
  *out << row.scenario;
}

// The files of the plugin unit, whose records carry one of these names.
const std::set<std::string> kUnitFiles{"ZorvRTCAvPluginContainer.cpp", "ZorvRTCAvPluginManagerImp.cpp",
                                       "ZorvRTCPluginVideoFrameObserver.cpp"};
const char* const kEnter = "Enter >>>>";
const char* const kExit = "Exit <<<<<";
const char* const kAddRefused = "container is busy: addPlugin refused";
const char* const kClearRefused = "container is busy: clearPlugins refused";
const char* const kReleaseRefused = "container is busy: release refused";
// The manager's destructor, the observer's two records, then the container is left to finish its call.
const char* const kDeferred = "container is busy: deleted when its call returns";
const Strings kDestroyedWhileBusy{kEnter, kEnter, kExit, kDeferred, kExit};
const Strings kQueries{"query r capture", "query p2 capture"};

// When the host registers "r", "a" (p1) is registered before. Otherwise "r" and then "b" (p2) are.
// clang-format off
const ReentryCase kReentryCases[] = {
    {"FactoryRegistersItsOwnName", Call::kRegisterReentrant, Call::kRegisterOwnName,
     {kEnter, kEnter, kAddRefused, kExit}, {"factory r"}, "p1 r"},
    {"FactoryRegistersAnotherName", Call::kRegisterReentrant, Call::kRegisterOther,
     {kEnter, kEnter, kAddRefused, kExit}, {"factory r"}, "p1 r"},
    {"FactoryClearsTheRegistry", Call::kRegisterReentrant, Call::kClear,
     {kEnter, kClearRefused}, {"factory r"}, "p1 r"},
    {"FactoryReleasesTheManager", Call::kRegisterReentrant, Call::kRelease,
     {kEnter, kReleaseRefused}, {"factory r"}, "p1 r"},
    {"FactoryDestroysTheManager", Call::kRegisterReentrant, Call::kDestroy,
     kDestroyedWhileBusy, {"factory r", "delete p1", "delete r"}, nullptr},
    {"FactoryLooksUpAnEarlierPlugin", Call::kRegisterReentrant, Call::kGetFirst,
     {kEnter, "get plugin info success", kExit}, {"factory r", "first p1"}, "p1 r"},
    {"DestructorRegistersAPlugin", Call::kClear, Call::kRegisterOther,
     {kEnter, kEnter, kAddRefused, kExit}, {"delete r", "delete p2"}, ""},
    {"DestructorLooksUpAPlugin", Call::kClear, Call::kGetFirst,
     {kEnter, kExit}, {"delete r", "first (null)", "delete p2"}, ""},
    {"DestructorCountsThePlugins", Call::kClear, Call::kCount,
     {kEnter, kExit}, {"delete r", "count 0", "delete p2"}, ""},
    {"DestructorClearsTheRegistry", Call::kClear, Call::kClear,
     {kEnter, kClearRefused}, {"delete r", "delete p2"}, ""},
    {"DestructorReleasesTheManager", Call::kClear, Call::kRelease,
     {kEnter, kReleaseRefused}, {"delete r", "delete p2"}, ""},
    {"DestructorDestroysTheManager", Call::kClear, Call::kDestroy,
     kDestroyedWhileBusy, {"delete r", "delete p2"}, nullptr},
    {"DestructorReleasesDuringRelease", Call::kRelease, Call::kRelease,
     {kEnter, kReleaseRefused}, {"delete r", "delete p2"}, nullptr},
    {"DestructorReleasesDuringDestruction", Call::kDestroy, Call::kRelease,
     {kEnter, kReleaseRefused}, {"delete r", "delete p2"}, nullptr},
    {"DestructorDestroysTheManagerDuringRelease", Call::kRelease, Call::kDestroy,
     {kEnter, kExit}, {"delete r", "delete p2"}, nullptr},
    // The collection asks every plugin, then the observer and the plugins go.
    {"QueryReleasesTheManager", Call::kCollectCapture, Call::kRelease,
     {kEnter, kReleaseRefused}, kQueries, "r p2"},
    {"QueryClearsTheRegistry", Call::kCollectCapture, Call::kClear,
     {kEnter, kClearRefused}, kQueries, "r p2"},
    {"QueryRegistersAPlugin", Call::kCollectCapture, Call::kRegisterOther,
     {kEnter, kEnter, kAddRefused, kExit}, kQueries, "r p2"},
    {"QueryDestroysTheManager", Call::kCollectCapture, Call::kDestroy,
     {kEnter, kDeferred, kExit}, {"query r capture", "query p2 capture", "delete r", "delete p2"}, nullptr},
    {"RenderQueryDestroysTheManager", Call::kCollectRender, Call::kDestroy,
     {kEnter, kDeferred, kExit}, {"query r render", "query p2 render", "delete r", "delete p2"}, nullptr},
};
// clang-format on

class ReentryTest : public PluginManagerTest, public ::testing::WithParamInterface<ReentryCase> {
 protected:
  void TearDown() override {
    Reentry::duringFactory = nullptr;
    Reentry::duringDelete = nullptr;
    Reentry::duringQuery = nullptr;
    PluginManagerTest::TearDown();
  }

  void run(Call call) {
    IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
    const bool needsContainer =
        call == Call::kClear || call == Call::kCount || call == Call::kGetFirst || collects(call);
    ASSERT_TRUE(container != nullptr || !needsContainer) << "no row calls a container that is gone";
    switch (call) {
      case Call::kRegisterReentrant:
        manager->addPlugin("r", makeReentrantPlugin);
        break;
      case Call::kRegisterOwnName:
        manager->addPlugin("r", makePlugin<3>);
        break;
      case Call::kRegisterOther:
        manager->addPlugin("x", makePlugin<3>);
        break;
      case Call::kClear:
        container->clearPlugins();
        break;
      case Call::kRelease:
        manager->release();
        break;
      case Call::kDestroy:
        delete manager;  // plugin code may still reach it while it is destroyed
        manager = nullptr;
        break;
      case Call::kCount:
        Events::add("count " + std::to_string(container->getPluginCount()));
        break;
      case Call::kGetFirst: {
        IZorvRTCAvPlugin* first = container->getPlugin(0);
        Events::add(std::string("first ") +
                    (first == nullptr ? "(null)" : static_cast<test::FakePlugin*>(first)->name.c_str()));
        break;
      }
      case Call::kCollectCapture:
      case Call::kCollectRender: {
        IZorvRTCAvPlugin* const plugins[] = {container->getPlugin(0), container->getPlugin(1)};
        if (call == Call::kCollectCapture) {
          manager->setCapturePlugins(plugins, 2);
        } else {
          manager->setRenderPlugins(plugins, 2);
        }
        break;
      }
    }
  }

  // The names of the registered plugins, space-separated; null when there is no container.
  const char* registry() {
    // The null result covers both ways to lose the container: the manager was destroyed, or it was
    // released and still exists.
    IZorvRTCAvPluginContainer* container = manager == nullptr ? nullptr : manager->getPluginContainer();
    if (container == nullptr) {
      return nullptr;
    }
    names.clear();
    for (std::int32_t i = 0; i < container->getPluginCount(); ++i) {
      names += (i == 0 ? "" : " ") + static_cast<test::FakePlugin*>(container->getPlugin(i))->name;
    }
    // The pointer is into names, so it holds until the next call of registry().
    return names.c_str();
  }

  std::string names;
};

TEST_P(ReentryTest, KeepsTheRegistryWholeWhenPluginCodeCallsBack) {
  const ReentryCase& row = GetParam();
  create();
  // The plugin's call, between two records of its own that mark where its records begin and end.
  const std::function<void()> pluginCall = [this, &row] {
    PluginLog("fake plugin", __FILE__, __LINE__, "call begins");
    run(row.plugin);
    PluginLog("fake plugin", __FILE__, __LINE__, "call ends");
  };
  if (row.host == Call::kRegisterReentrant) {
    manager->addPlugin("a", makePlugin<1>);
    Reentry::duringFactory = pluginCall;
  } else {
    manager->addPlugin("r", makeReentrantPlugin);
    manager->addPlugin("b", makePlugin<2>);
    (collects(row.host) ? Reentry::duringQuery : Reentry::duringDelete) = pluginCall;
  }
  restartLog();
  run(row.host);
  Reentry::duringFactory = nullptr;
  Reentry::duringDelete = nullptr;
  Reentry::duringQuery = nullptr;
  EXPECT_EQ(Events::take(), row.events);

  PluginCloseLog();
  const std::vector<test::Record> records = logRecords();
  Strings callRecords;
  bool begun = false;
  bool ended = false;
  for (const test::Record& record : records) {
    if (record.message == "call begins") {
      begun = true;
    } else if (record.message == "call ends") {
      ended = true;
    } else if (begun && !ended) {
      callRecords.push_back(record.message);
      if (record.tag != "fake plugin") {
        EXPECT_EQ(record.tag, "rtc plugin log");
        EXPECT_EQ(kUnitFiles.count(record.file), 1u) << record.file;
      }
    }
  }
  EXPECT_TRUE(ended) << "the log stays open until the host's call ends";
  EXPECT_EQ(callRecords, row.callRecords);

  const char* left = registry();
  if (row.registry == nullptr) {
    EXPECT_EQ(left, nullptr) << "registered: " << left;
  } else {
    EXPECT_STREQ(left, row.registry);
  }
}

// GoogleTest uses this text in the test's name, so each scenario must be unique and consist of
// letters, digits or underscores.
std::string scenarioName(const ::testing::TestParamInfo<ReentryCase>& row) {
  return row.param.scenario;
}

INSTANTIATE_TEST_SUITE_P(PluginCode, ReentryTest, ::testing::ValuesIn(kReentryCases), scenarioName);

}  // namespace
}  // namespace skiv
}  // namespace zorv
