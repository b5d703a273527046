// The plugin manager and its factory: one manager per process, its records, release and the engine.
#include <atomic>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/ZorvSKIVAvPluginManager.h"
#include "support/FailingAllocation.h"
#include "support/FakeEngine.h"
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
using Strings = std::vector<std::string>;

class PluginManagerTest : public test::LogDirectoryTest {
 protected:
  void TearDown() override {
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
    LogDirectoryTest::restartLog();
    Events::take();
  }

  IZorvRTCAvPluginManager* manager = nullptr;
};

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
  EXPECT_NE(records[7].line, records[9].line) << "the two exits of the factory come from their own sites";
  EXPECT_EQ(records[0].line, records[8].line);
}

TEST_F(PluginManagerTest, NewManagerHasAnEmptyContainerThatStaysTheSame) {
  create();
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->getPluginCount(), 0);
  manager->addPlugin("a", makePlugin<1>);
  EXPECT_EQ(manager->getPluginContainer(), container);
  EXPECT_EQ(container->getPluginCount(), 1);
}

TEST_F(PluginManagerTest, RefusedRegistrationsStillReturnZero) {
  create();
  EXPECT_EQ(manager->addPlugin("a", makePlugin<1>), 0);
  EXPECT_EQ(manager->addPlugin("a", makePlugin<2>), 0);
  EXPECT_EQ(manager->addPlugin("b", makeNothing), 0);
  EXPECT_EQ(Events::take(), (Strings{"factory p1", "factory nothing"}));
  const Strings records = messages();
  EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 1);
  const Strings refusedDuplicate{"Enter >>>>", "Enter >>>>", "plugin name hase been exist", "Exit <<<<<"};
  ASSERT_EQ(records.size(), 5u + 4u + 4u);
  EXPECT_EQ(Strings(records.begin() + 5, records.begin() + 9), refusedDuplicate);
}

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
  EXPECT_EQ(engine.frameSourceCalls, 2);
  EXPECT_EQ(source.registrations, 1);
  ASSERT_NE(source.registered, nullptr);

  manager->addPlugin("a", makePlugin<1>);
  IZorvRTCAvPlugin* plugin = manager->getPluginContainer()->getPlugin(0);
  manager->setCapturePlugins(&plugin, 1);
  manager->enableCapture(true);
  Events::take();
  EXPECT_TRUE(source.registered->onCaptureVideoFrame(nullptr));
  EXPECT_EQ(Events::take(), Strings{"capture p1"});
}

TEST_F(PluginManagerTest, NullEngineIsRefusedWithARecord) {
  create();
  EXPECT_EQ(manager->attachToEngine(nullptr), 0);
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "engine == nullptr"}));
}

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
  EXPECT_TRUE(PluginOpenLog()) << "release closes the log";
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<",                               // observer
                     "Enter >>>>", "Enter >>>>", "deleting p1", "Exit <<<<<", "Exit <<<<<",  // container
                     "Exit <<<<<"}));

  restartLog();
  manager->release();
  EXPECT_TRUE(Events::take().empty()) << "a second release destroys nothing";
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
}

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
  delete manager;
  EXPECT_EQ(Events::take(), Strings{"delete p1"});
  EXPECT_FALSE(PluginOpenLog()) << "the destructor leaves the log open";
  const Strings records = messages();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "Exit <<<<<");

  restartLog();
  manager = createZorvRtcAvPluginManager();
  EXPECT_EQ(messages().size(), 8u) << "the factory's two records and the constructor's six";
  ASSERT_NE(manager->getPluginContainer(), nullptr);
  EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 0);
}

TEST_F(PluginManagerTest, AllocationFailureAnywhereInTheFactoryLeavesNoManagerBehind) {
  bool completed = false;
  for (int skip = 0; skip < 1000 && !completed; ++skip) {
    test::failAllocationAfter(skip);
    try {
      manager = createZorvRtcAvPluginManager();
      completed = !test::disarmAllocationFailure();
    } catch (const std::bad_alloc&) {
      ASSERT_TRUE(test::disarmAllocationFailure());
      manager = createZorvRtcAvPluginManager();  // builds afresh: nothing half-built was kept
    }
    ASSERT_NE(manager->getPluginContainer(), nullptr) << "after failing allocation " << skip;
    EXPECT_EQ(manager->getPluginContainer()->getPluginCount(), 0);
    if (!completed) {
      delete manager;
      manager = nullptr;
      PluginCloseLog();
    }
  }
  EXPECT_TRUE(completed);
}

// A plugin whose destructor allocates nothing, so it can be destroyed while every allocation fails.
struct QuietPlugin final : IZorvRTCAvPlugin {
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
  delete manager;  // its records are dropped; it must neither throw nor terminate
  manager = nullptr;
  EXPECT_TRUE(test::disarmAllocationFailure());
  EXPECT_EQ(QuietPlugin::deleted, 2);
}

IZorvRTCAvPluginManager* gSeenDuringTeardown = nullptr;
struct FactoryCallingPlugin final : IZorvRTCAvPlugin {
  ~FactoryCallingPlugin() override { gSeenDuringTeardown = createZorvRtcAvPluginManager(); }
  void* queryInterface(std::uint32_t) override { return nullptr; }
};
IZorvRTCAvPlugin* makeFactoryCallingPlugin() {
  return new FactoryCallingPlugin();
}

TEST_F(PluginManagerTest, FactoryNeverHandsOutAManagerBeingDestroyed) {
  create();
  IZorvRTCAvPluginManager* dying = manager;
  manager->addPlugin("a", makeFactoryCallingPlugin);
  delete manager;
  manager = gSeenDuringTeardown;  // the fresh one, deleted by TearDown
  ASSERT_NE(manager, nullptr);
  EXPECT_NE(manager, dying);
  EXPECT_NE(manager->getPluginContainer(), nullptr);
}

TEST_F(PluginManagerTest, ConcurrentFirstCallsBuildOneManager) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};  // relaxed suffices: only lines the threads up
  std::vector<IZorvRTCAvPluginManager*> results(kThreads, nullptr);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      ready.fetch_add(1, std::memory_order_relaxed);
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
  EXPECT_EQ(messages().size(), static_cast<std::size_t>(kThreads * 2 + 6)) << "one constructor ran";
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
