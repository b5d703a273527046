// The registry of plugins: unique names, one factory call per registration, ownership and its records.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "plugin/ZorvRTCAvPluginContainer.h"
#include "plugin/ZorvRTCPluginVideoFrameObserver.h"
#include "support/FailingAllocation.h"
#include "support/FakePlugins.h"
#include "support/LogFiles.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

using test::Events;
using test::FakePlugin;
using test::logMessages;
using test::logRecords;
using test::makeNothing;
using test::makePlugin;
using Strings = std::vector<std::string>;

// The cast holds only because the plugins looked up here come from the fake factories. The text
// belongs to the plugin and is gone once that is deleted; a null plugin gets a printable name so
// that a failed lookup shows up as a mismatch.
const char* nameOf(IZorvRTCAvPlugin* plugin) {
  return plugin == nullptr ? "(null)" : static_cast<FakePlugin*>(plugin)->name.c_str();
}

// A fresh container and log per test; records written while the container is built are discarded.
class PluginContainerTest : public test::LogDirectoryTest {
 protected:
  void SetUp() override {
    LogDirectoryTest::SetUp();
    // Built before the log is opened, which keeps the constructor's records out of what messages()
    // returns.
    container.reset(new ZorvRTCAvPluginContainer());
    ASSERT_TRUE(PluginOpenLog());
    Events::take();
  }
  void TearDown() override {
    // The container goes first, so that the delete events of its remaining plugins are drained by
    // the next line and do not leak into the following test.
    container.reset();
    Events::take();
    LogDirectoryTest::TearDown();
  }

  // Held by pointer so that a test can destroy it at a moment of its choosing, even from inside a
  // callback.
  std::unique_ptr<ZorvRTCAvPluginContainer> container;
};

TEST_F(PluginContainerTest, RegistersANewNameCallingItsFactoryOnce) {
  EXPECT_EQ(container->addPlugin("alpha", makePlugin<1>), 0);
  EXPECT_EQ(Events::take(), Strings{"factory p1"});
  // Read before the calls below, because getPluginCount and getPlugin write Enter and Exit records
  // of their own.
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "create plugin info success", "Exit <<<<<"}));
  EXPECT_EQ(container->getPluginCount(), 1);
  EXPECT_STREQ(nameOf(container->getPlugin(0)), "p1");
}

TEST_F(PluginContainerTest, RefusesANameThatIsAlreadyRegistered) {
  const char* name = "alpha";
  // An array of its own, at another address than the literal: names must be compared by content,
  // not by pointer.
  char sameBytes[] = "alpha";
  ASSERT_EQ(container->addPlugin(name, makePlugin<1>), 0);
  Events::take();
  EXPECT_EQ(container->addPlugin(name, makePlugin<2>), -1);
  EXPECT_EQ(container->addPlugin(sameBytes, makePlugin<3>), -1);
  EXPECT_TRUE(Events::take().empty()) << "no factory may be called for a registered name";
  // A refused call ends with its reason and writes no Exit record: three records for the success
  // and two for each refusal.
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "create plugin info success", "Exit <<<<<", "Enter >>>>",
                     "plugin name hase been exist", "Enter >>>>", "plugin name hase been exist"}));
  EXPECT_EQ(container->getPluginCount(), 1);
}

TEST_F(PluginContainerTest, NamesDifferingInCaseOrByAPrefixAreDistinct) {
  const char* const kPairs[][2] = {{"Alpha", "alpha"}, {"al", "alpha"}, {"alpha", "al"}, {"a b", "a  b"}};
  for (const auto& pair : kPairs) {
    // Each pair needs an empty container; otherwise the "alpha" of the first pair would make the
    // second pair's fail.
    container->clearPlugins();
    EXPECT_EQ(container->addPlugin(pair[0], makePlugin<1>), 0) << pair[0];
    EXPECT_EQ(container->addPlugin(pair[1], makePlugin<2>), 0) << pair[1];
    EXPECT_EQ(container->getPluginCount(), 2);
  }
}

// The empty string is a name like any other, unlike a null pointer, which addPlugin refuses.
TEST_F(PluginContainerTest, EmptyNameRegistersOnce) {
  EXPECT_EQ(container->addPlugin("", makePlugin<1>), 0);
  EXPECT_EQ(container->addPlugin("", makePlugin<2>), -1);
  EXPECT_EQ(container->getPluginCount(), 1);
}

TEST_F(PluginContainerTest, FactoryThatMakesNothingLeavesTheNameFree) {
  EXPECT_EQ(container->addPlugin("alpha", makeNothing), -1);
  EXPECT_EQ(container->getPluginCount(), 0);
  EXPECT_EQ(container->addPlugin("alpha", makePlugin<1>), 0);
  EXPECT_EQ(Events::take(), (Strings{"factory nothing", "factory p1"}));
  const Strings records = messages();
  // Guards the iterator range below, which needs two records. Only those two are compared, as the
  // later calls have added more.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(Strings(records.begin(), records.begin() + 2), (Strings{"Enter >>>>", "pc.plugin == nullptr"}));
}

// The first call passes a working factory, so the empty event list shows that the name is checked
// before the factory runs.
TEST_F(PluginContainerTest, NullNameOrFactoryIsRefusedWithoutCallingAnything) {
  EXPECT_EQ(container->addPlugin(nullptr, makePlugin<1>), -1);
  EXPECT_EQ(container->addPlugin("alpha", nullptr), -1);
  EXPECT_TRUE(Events::take().empty());
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "plugin name == nullptr", "Enter >>>>", "plugin factory == nullptr"}));
  EXPECT_EQ(container->getPluginCount(), 0);
}

TEST_F(PluginContainerTest, GetPluginAnswersEachPositionAndNullOutside) {
  container->addPlugin("a", makePlugin<1>);
  container->addPlugin("b", makePlugin<2>);
  container->addPlugin("c", makePlugin<3>);
  PluginCloseLog();
  // Calls the base class's SetUp and not the fixture's, which would replace the container and lose
  // the three plugins.
  test::LogDirectoryTest::SetUp();  // keep only what follows
  ASSERT_TRUE(PluginOpenLog());

  EXPECT_EQ(container->getPluginCount(), 3);
  EXPECT_STREQ(nameOf(container->getPlugin(0)), "p1");
  EXPECT_STREQ(nameOf(container->getPlugin(1)), "p2");
  EXPECT_STREQ(nameOf(container->getPlugin(2)), "p3");
  EXPECT_EQ(container->getPlugin(-1), nullptr);
  EXPECT_EQ(container->getPlugin(3), nullptr);
  PluginCloseLog();

  const std::vector<test::Record> records = logRecords();
  // Two records for the count, three for each of the three hits and two for each of the two
  // misses: 15. The first miss therefore starts at index 2 + 9 = 11.
  ASSERT_EQ(records.size(), 2u + 3 * 3u + 2 * 2u);
  EXPECT_EQ(records[0].message, "Enter >>>>");  // getPluginCount
  EXPECT_EQ(records[1].message, "Exit <<<<<");
  EXPECT_EQ(records[2].message, "Enter >>>>");  // getPlugin(0)
  EXPECT_EQ(records[3].message, "get plugin info success");
  EXPECT_EQ(records[4].message, "Exit <<<<<");
  EXPECT_EQ(records[11].message, "Enter >>>>");  // getPlugin(-1)
  EXPECT_EQ(records[12].message, "Exit <<<<<");
  // Each path writes from its own call site.
  EXPECT_NE(records[4].line, records[12].line);
  // Compares the Exit of getPluginCount with that of a successful getPlugin.
  EXPECT_NE(records[1].line, records[4].line);
  for (const test::Record& record : records) {
    EXPECT_EQ(record.tag, "rtc plugin log");
    EXPECT_EQ(record.file, "ZorvRTCAvPluginContainer.cpp");
  }
}

TEST_F(PluginContainerTest, ClearPluginsDeletesEachOnceInOrderAndFreesTheNames) {
  container->addPlugin("a", makePlugin<1>);
  container->addPlugin("b", makePlugin<2>);
  container->addPlugin("c", makePlugin<3>);
  Events::take();
  container->clearPlugins();
  EXPECT_EQ(Events::take(), (Strings{"delete p1", "delete p2", "delete p3"}));
  EXPECT_EQ(container->getPluginCount(), 0);
  EXPECT_EQ(container->getPlugin(0), nullptr);

  // A name used before the clearing registers again, and positions restart at 0, where p4 is
  // found.
  EXPECT_EQ(container->addPlugin("b", makePlugin<4>), 0);
  EXPECT_EQ(Events::take(), Strings{"factory p4"});
  EXPECT_STREQ(nameOf(container->getPlugin(0)), "p4");
  container->clearPlugins();
  container->clearPlugins();  // nothing left to delete
  EXPECT_EQ(Events::take(), Strings{"delete p4"});
}

TEST_F(PluginContainerTest, ConstructorAndDestructorRecordsEncloseTheirWork) {
  PluginCloseLog();
  test::LogDirectoryTest::SetUp();
  ASSERT_TRUE(PluginOpenLog());
  // A second container, because the fixture's own was constructed before the log was open.
  std::unique_ptr<ZorvRTCAvPluginContainer> other(new ZorvRTCAvPluginContainer());
  other->addPlugin("a", makePlugin<1>);
  other->addPlugin("b", makePlugin<2>);
  PluginCloseLog();
  // Starts another log so that it holds the destructor's records alone. The events are not reset,
  // which is why the list below still begins with the two factory calls.
  test::LogDirectoryTest::SetUp();
  ASSERT_TRUE(PluginOpenLog());
  other.reset();
  EXPECT_EQ(Events::take(), (Strings{"factory p1", "factory p2", "delete p1", "delete p2"}));
  // The destructor's Enter and Exit enclose a second pair, and the deletions stand inside that
  // inner one, in order of registration.
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "Enter >>>>", "deleting p1", "deleting p2", "Exit <<<<<", "Exit <<<<<"}));
}

// The factory's object must not leak when its entry cannot be appended.
IZorvRTCAvPlugin* makePluginThenFailTheNextAllocation() {
  // The plugin must exist before the failure is armed, or its own allocation would be the one to
  // fail. With 0, the very next allocation fails, which is the one addPlugin makes for its entry.
  IZorvRTCAvPlugin* plugin = makePlugin<9>();
  test::failAllocationAfter(0);
  return plugin;
}

TEST_F(PluginContainerTest, AllocationFailureWhileAppendingDeletesTheNewPlugin) {
  EXPECT_THROW(container->addPlugin("a", makePluginThenFailTheNextAllocation), std::bad_alloc);
  EXPECT_TRUE(test::disarmAllocationFailure());
  // Once the factory has returned, addPlugin is responsible for the object: it deletes it exactly
  // once before the exception reaches the caller.
  EXPECT_EQ(Events::take(), (Strings{"factory p9", "delete p9"}));
  EXPECT_EQ(container->getPluginCount(), 0);
  EXPECT_EQ(container->addPlugin("a", makePlugin<1>), 0) << "the name stays free";
}

// Factories that throw, and the record that addPlugin writes in place of its Exit record.
IZorvRTCAvPlugin* throwRuntimeError() {
  // The newline in the text would split the record in two; the expected record has a question mark
  // in its place.
  throw std::runtime_error("no camera\nattached");
}
IZorvRTCAvPlugin* throwInt() {
  // Not derived from std::exception, so there is no what() to quote and the record has fixed
  // wording.
  throw 7;
}
IZorvRTCAvPlugin* throwLongText() {
  // Longer than a record quotes: of the 200 characters, 160 are kept and "..." is appended.
  throw std::runtime_error(std::string(200, 'x'));
}

struct ThrowingFactoryCase {
  const char* scenario;
  PluginFactory factory;
  std::string record;
};

TEST_F(PluginContainerTest, FactoryThatThrowsIsNamedInOneRecordAndLeavesTheNameFree) {
  const ThrowingFactoryCase kCases[] = {
      {"std::exception", throwRuntimeError, "plugin factory threw: no camera?attached"},
      {"int", throwInt, "plugin factory threw something other than a std::exception"},
      {"long what()", throwLongText, "plugin factory threw: " + std::string(160, 'x') + "..."},
  };
  for (const ThrowingFactoryCase& row : kCases) {
    // Gives each row a log of its own, so that messages() returns the records of that one call.
    restartLog();
    EXPECT_EQ(container->addPlugin("a", row.factory), -1) << row.scenario;
    // The return value alone would not tell a throwing factory from a name already taken, as both
    // give -1. The record does, and it would differ in the second row if the first had left "a"
    // registered.
    EXPECT_EQ(messages(), (Strings{"Enter >>>>", row.record})) << row.scenario;
    EXPECT_EQ(container->getPluginCount(), 0) << row.scenario;
  }
  EXPECT_EQ(container->addPlugin("a", makePlugin<1>), 0) << "the name stays free";
}

IZorvRTCAvPlugin* throwBadAlloc() {
  // Derived from std::exception like the runtime_error above, yet addPlugin must pass it on
  // instead of turning it into -1 and a record.
  throw std::bad_alloc();
}

TEST_F(PluginContainerTest, FactoryThatRunsOutOfMemoryLetsTheFailureThrough) {
  EXPECT_THROW(container->addPlugin("a", throwBadAlloc), std::bad_alloc);
  EXPECT_EQ(messages(), Strings{"Enter >>>>"});
  // The exception leaves addPlugin midway, so this call succeeds only if whatever marks a
  // registration as under way was cleared on that path too.
  EXPECT_EQ(container->addPlugin("a", makePlugin<1>), 0) << "not left busy";
}

#if !defined(_WIN32)
IZorvRTCAvPlugin* exitThread() {
  // Does not return, hence no return statement. With glibc it unwinds the stack much like an
  // exception, and a catch-all that swallows this unwind aborts the process.
  pthread_exit(nullptr);
}

// A factory that ends its thread unwinds through addPlugin, which must not stop the unwind.
TEST_F(PluginContainerTest, FactoryThatEndsItsThreadEndsItAndLeavesTheContainerIdle) {
  pthread_t thread;
  // A plain pointer for the thread, while the fixture stays the owner. The lambda captures
  // nothing, as pthread_create takes a function pointer, so the container arrives through the
  // void* argument.
  ZorvRTCAvPluginContainer* const registry = container.get();
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* registering) -> void* {
                  static_cast<ZorvRTCAvPluginContainer*>(registering)->addPlugin("a", exitThread);
                  return registering;  // not reached
                },
                registry),
            0);
  // Starts out non-null, and a normal return would also give this pointer; a null after the join
  // can come only from pthread_exit(nullptr).
  void* result = registry;
  // The join also ends the other thread's use of the container before this one registers again.
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, nullptr) << "the thread ended inside the factory";
  EXPECT_EQ(container->addPlugin("a", makePlugin<1>), 0) << "not left busy";
}
#endif

// A frame handler that deletes the container, which nothing refuses: its plugins go with it, and no
// record says that their deletion was refused.
TEST_F(PluginContainerTest, DeletionFromAFrameHandlerDeletesThePluginsWithoutARefusal) {
  container->addPlugin("a", makePlugin<1>);
  // Belongs to the test and not to the container, so the plugin whose handler is running survives
  // the container's deletion. Only p1 is owned by the container.
  FakePlugin walked("w", FakePlugin::kCapture);
  IZorvRTCAvPlugin* list[] = {&walked};
  ZorvRTCPluginVideoFrameObserver observer;
  observer.addCaptureHandlers(list, 1);
  observer.setEnableCapture(true);
  // Runs in the middle of the frame call below and destroys the container there.
  walked.capture.during = [this] { container.reset(); };
  // The set-up above has written records and events of its own; both are dropped so that only the
  // frame call is compared.
  restartLog();
  Events::take();
  observer.onCaptureVideoFrame(nullptr);
  EXPECT_EQ(Events::take(), (Strings{"capture w", "delete p1"}));
  // Three nested pairs: the outermost from the frame call, and inside it the two that deleting a
  // container writes, around the one plugin.
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Enter >>>>", "deleting p1", "Exit <<<<<",
                                 "Exit <<<<<", "Exit <<<<<"}));
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
