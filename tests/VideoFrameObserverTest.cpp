// The video frame observer: fan-out in list order, the two gates, collection, and their records.
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/ZorvRTCPluginVideoFrameObserver.h"
#include "support/FakePlugins.h"
#include "support/LogFiles.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

using test::Events;
using test::FakePlugin;
using test::logMessages;
using Strings = std::vector<std::string>;

// Drives the observer directly, with no manager or engine in between, and judges it by two traces:
// the event list that the fake plugins fill and the messages the observer writes to its log. Both
// traces pile up across calls, so a test empties them after its setup and then compares just what
// the calls under test added. Collection, enabling and frame delivery are separate steps, and the
// tests vary which of them have happened. Frame pointers are plain numbers turned into addresses,
// because the tests compare them and don't read through them.
void* value(std::uintptr_t v) {
  return reinterpret_cast<void*>(v);
}

// The observer is declared before the plugins, so member destruction alone would destroy the
// plugins first. TearDown resets it explicitly, while the plugins it points to still exist.
class VideoFrameObserverTest : public test::LogDirectoryTest {
 protected:
  void SetUp() override {
    LogDirectoryTest::SetUp();
    observer.reset(new ZorvRTCPluginVideoFrameObserver());
    // Constructing the observer writes two records of its own, which would otherwise lead every
    // expected list.
    restartLog();
  }
  void TearDown() override {
    // Must come before the base TearDown, since the destructor still writes to the log.
    observer.reset();
    Events::take();
    LogDirectoryTest::TearDown();
  }
  // Discards what was written so far.
  void restartLog() {
    // Hides the base function of the same name, so that one call empties the log and the events
    // together.
    LogDirectoryTest::restartLog();
    Events::take();
  }

  std::unique_ptr<ZorvRTCPluginVideoFrameObserver> observer;
  FakePlugin a{"a", FakePlugin::kBoth};
  FakePlugin b{"b", FakePlugin::kBoth};
  FakePlugin c{"c", FakePlugin::kBoth};
};

// Both lists hold a handler here, so the false answers come from the gates and not from empty
// lists. A refused frame writes its reason in place of the exit record.
TEST_F(VideoFrameObserverTest, NewObserverAnswersBothPathsFalseAndCallsNothing) {
  IZorvRTCAvPlugin* plugins[] = {&a};
  observer->addCaptureHandlers(plugins, 1);
  observer->addRenderHandlers(plugins, 1);
  restartLog();
  EXPECT_FALSE(observer->onCaptureVideoFrame(value(1)));
  EXPECT_FALSE(observer->onRenderVideoFrame(value(2), value(3)));
  EXPECT_TRUE(Events::take().empty());
  EXPECT_EQ(messages(),
            (Strings{"Enter >>>>", "m_EnableCapture == false", "Enter >>>>", "m_EnableRender == false"}));
}

// The answer tells whether the path is on, not whether a handler ran.
TEST_F(VideoFrameObserverTest, EnabledPathWithAnEmptyListAnswersTrue) {
  observer->setEnableCapture(true);
  observer->setEnableRender(true);
  restartLog();
  EXPECT_TRUE(observer->onCaptureVideoFrame(value(1)));
  EXPECT_TRUE(observer->onRenderVideoFrame(value(2), value(3)));
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<", "Enter >>>>", "Exit <<<<<"}));
}

TEST_F(VideoFrameObserverTest, FansOutInOrderWithTheValuesUnchanged) {
  IZorvRTCAvPlugin* plugins[] = {&a, &b, &c};
  observer->addCaptureHandlers(plugins, 3);
  observer->addRenderHandlers(plugins, 3);
  observer->setEnableCapture(true);
  observer->setEnableRender(true);
  // Drops the query events that collecting produced, leaving just the deliveries to compare.
  Events::take();

  void* const frame = value(0xF00D);
  // All bits set and all bits clear are the extremes: a truncated address or a null check on the
  // way to the handler would show up here.
  void* const first = value(~std::uintptr_t{0});
  void* const second = value(0);
  EXPECT_TRUE(observer->onCaptureVideoFrame(frame));
  EXPECT_TRUE(observer->onRenderVideoFrame(first, second));
  EXPECT_EQ(Events::take(),
            (Strings{"capture a", "capture b", "capture c", "render a", "render b", "render c"}));
  for (FakePlugin* plugin : {&a, &b, &c}) {
    EXPECT_EQ(plugin->capture.lastFrame.load(), frame);
    EXPECT_EQ(plugin->render.lastFirst.load(), first);
    EXPECT_EQ(plugin->render.lastSecond.load(), second);
  }
}

// A second add appends to the list instead of replacing it, and nothing removes duplicates: {a, b,
// a} followed by {b} gives a, b, a, b.
TEST_F(VideoFrameObserverTest, PluginPassedTwiceIsServedAtBothPositions) {
  IZorvRTCAvPlugin* twiceInOne[] = {&a, &b, &a};
  IZorvRTCAvPlugin* again[] = {&b};
  observer->addCaptureHandlers(twiceInOne, 3);
  observer->addCaptureHandlers(again, 1);
  observer->setEnableCapture(true);
  Events::take();
  observer->onCaptureVideoFrame(value(1));
  EXPECT_EQ(Events::take(), (Strings{"capture a", "capture b", "capture a", "capture b"}));
}

// Null entries are skipped before any query, so six entries produce four queries per path. A
// plugin that answers a query with no handler simply gets no place in that list.
TEST_F(VideoFrameObserverTest, PassesOverNullEntriesAndPluginsWithoutTheHandler) {
  FakePlugin captureOnly{"captureOnly", FakePlugin::kCapture};
  FakePlugin renderOnly{"renderOnly", FakePlugin::kRender};
  FakePlugin neither{"neither", FakePlugin::kNone};
  IZorvRTCAvPlugin* plugins[] = {nullptr, &captureOnly, &neither, nullptr, &renderOnly, &a};
  EXPECT_EQ(observer->addCaptureHandlers(plugins, 6), 0);
  EXPECT_EQ(observer->addRenderHandlers(plugins, 6), 0);
  EXPECT_EQ(Events::take(),
            (Strings{"query captureOnly capture", "query neither capture", "query renderOnly capture",
                     "query a capture", "query captureOnly render", "query neither render",
                     "query renderOnly render", "query a render"}));
  observer->setEnableCapture(true);
  observer->setEnableRender(true);
  observer->onCaptureVideoFrame(value(1));
  observer->onRenderVideoFrame(value(1), value(2));
  EXPECT_EQ(Events::take(), (Strings{"capture captureOnly", "capture a", "render renderOnly", "render a"}));
  // In order: two collections with two records each, one for enabling capture, two for enabling
  // render, and two frames with two each, 11 in all.
  EXPECT_EQ(messages().size(), 4u + 1u + 2u + 4u) << "two records per collection, none per entry";
}

TEST_F(VideoFrameObserverTest, CountOfZeroOrBelowOrANullArrayQueriesNothing) {
  IZorvRTCAvPlugin* plugins[] = {&a};
  // The last count is the smallest int, written as a subtraction because 2147483648 does not fit
  // in an int literal.
  const int kCounts[] = {0, -1, -2147483647 - 1};
  for (int count : kCounts) {
    EXPECT_EQ(observer->addCaptureHandlers(plugins, count), 0);
    EXPECT_EQ(observer->addRenderHandlers(plugins, count), 0);
  }
  EXPECT_EQ(observer->addCaptureHandlers(nullptr, 5), 0);
  EXPECT_EQ(observer->addRenderHandlers(nullptr, 5), 0);
  EXPECT_EQ(a.queries.load(), 0);
  observer->setEnableCapture(true);
  observer->setEnableRender(true);
  Events::take();
  observer->onCaptureVideoFrame(value(1));
  observer->onRenderVideoFrame(value(1), value(2));
  EXPECT_TRUE(Events::take().empty());
  const Strings records = messages();
  // Three counts on two paths plus two null arrays make 8 calls, each writing an enter and exit
  // pair, hence 16 records. This is an ASSERT because the loop below indexes up to 15.
  ASSERT_GE(records.size(), 16u);
  for (std::size_t i = 0; i < 16; i += 2) {
    EXPECT_EQ(records[i], "Enter >>>>");
    EXPECT_EQ(records[i + 1], "Exit <<<<<");
  }
}

// The render path looks at its flag between handlers, so b and c are skipped once a has cleared
// it, and the frame answers false.
TEST_F(VideoFrameObserverTest, RenderHandlerClearingTheFlagStopsTheRestOfThatFrame) {
  IZorvRTCAvPlugin* plugins[] = {&a, &b, &c};
  observer->addRenderHandlers(plugins, 3);
  observer->setEnableRender(true);
  a.render.during = [this] { observer->setEnableRender(false); };
  restartLog();
  EXPECT_FALSE(observer->onRenderVideoFrame(value(1), value(2)));
  EXPECT_EQ(Events::take(), Strings{"render a"});
  // The inner pair belongs to setEnableRender, called from within the handler; the outer pair is
  // the frame's own.
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<", "Exit <<<<<"}));
}

// Unlike render, capture finishes the list it started, so b and c still run. The answer is false
// all the same, because it follows the flag as it stands after the handlers.
TEST_F(VideoFrameObserverTest, CaptureHandlerClearingTheFlagDoesNotStopThatFrame) {
  IZorvRTCAvPlugin* plugins[] = {&a, &b, &c};
  observer->addCaptureHandlers(plugins, 3);
  observer->setEnableCapture(true);
  a.capture.during = [this] { observer->setEnableCapture(false); };
  restartLog();
  EXPECT_FALSE(observer->onCaptureVideoFrame(value(1)));
  EXPECT_EQ(Events::take(), (Strings{"capture a", "capture b", "capture c"}));
  // Three records, not four: setEnableCapture writes no exit record.
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>", "Exit <<<<<"}));
}

TEST_F(VideoFrameObserverTest, CollectingDoesNotEnableAndEnablingDoesNotCollect) {
  IZorvRTCAvPlugin* plugins[] = {&a};
  observer->addCaptureHandlers(plugins, 1);
  EXPECT_FALSE(observer->onCaptureVideoFrame(value(1)));
  EXPECT_EQ(a.capture.calls.load(), 0);
  observer->setEnableCapture(true);
  EXPECT_TRUE(observer->onCaptureVideoFrame(value(1)));
  EXPECT_EQ(a.capture.calls.load(), 1);
  EXPECT_FALSE(observer->onRenderVideoFrame(value(1), value(2))) << "render stays off";
}

// The record patterns differ by operation and are pinned as they are: setEnableCapture and both
// flag queries write an enter record alone, while setEnableRender, construction and destruction
// write a pair. Both setters answer with the value they were given.
TEST_F(VideoFrameObserverTest, EachOperationWritesItsExactRecords) {
  EXPECT_TRUE(observer->setEnableCapture(true));
  EXPECT_EQ(messages(), Strings{"Enter >>>>"});
  restartLog();
  EXPECT_FALSE(observer->setEnableRender(false));
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
  restartLog();
  EXPECT_TRUE(observer->queryFlagA());
  EXPECT_TRUE(observer->queryFlagB());
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Enter >>>>"}));
  restartLog();
  observer.reset();
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
  restartLog();
  observer.reset(new ZorvRTCPluginVideoFrameObserver());
  EXPECT_EQ(messages(), (Strings{"Enter >>>>", "Exit <<<<<"}));
}

// A plugin whose queryInterface throws what throwIt throws.
struct ThrowingQuery final : IZorvRTCAvPlugin {
  explicit ThrowingQuery(std::function<void()> thrower) : throwIt(std::move(thrower)) {}
  void* queryInterface(std::uint32_t /*identifier*/) override {
    throwIt();
    return nullptr;
  }
  std::function<void()> throwIt;
};

struct ThrowingQueryCase {
  const char* scenario;
  bool capture;  // the path collected, else render
  std::function<void()> throwIt;
  const char* record;  // between the collection's Enter and Exit records
};

TEST_F(VideoFrameObserverTest, QueryInterfaceThatThrowsIsNamedAndPassedOver) {
  const ThrowingQueryCase kCases[] = {
      {"capture, std::exception", true, [] { throw std::runtime_error("no\tcamera"); },
       "queryInterface of plugin #2 for the capture path threw: no?camera"},
      {"render, int", false, [] { throw 7; },
       "queryInterface of plugin #2 for the render path threw something other than a std::exception"},
  };
  for (const ThrowingQueryCase& row : kCases) {
    observer.reset(new ZorvRTCPluginVideoFrameObserver());
    ThrowingQuery thrower(row.throwIt);
    IZorvRTCAvPlugin* plugins[] = {&a, &thrower, &b};
    restartLog();
    if (row.capture) {
      EXPECT_EQ(observer->addCaptureHandlers(plugins, 3), 0);
    } else {
      EXPECT_EQ(observer->addRenderHandlers(plugins, 3), 0);
    }
    EXPECT_EQ(messages(), (Strings{"Enter >>>>", row.record, "Exit <<<<<"})) << row.scenario;
    observer->setEnableCapture(true);
    observer->setEnableRender(true);
    observer->onCaptureVideoFrame(value(1));
    observer->onRenderVideoFrame(value(1), value(2));
    const Strings asked = row.capture
                              ? Strings{"query a capture", "query b capture", "capture a", "capture b"}
                              : Strings{"query a render", "query b render", "render a", "render b"};
    EXPECT_EQ(Events::take(), asked) << row.scenario << ": the other plugins' handlers are collected";
  }
}

TEST_F(VideoFrameObserverTest, QueryInterfaceThatRunsOutOfMemoryLetsTheFailureThrough) {
  ThrowingQuery thrower([] { throw std::bad_alloc(); });
  IZorvRTCAvPlugin* plugins[] = {&a, &thrower, &b};
  EXPECT_THROW(observer->addCaptureHandlers(plugins, 3), std::bad_alloc);
  observer->setEnableCapture(true);
  observer->onCaptureVideoFrame(value(1));
  EXPECT_EQ(Events::take(), (Strings{"query a capture", "capture a"})) << "what was collected before stays";
}

// An observer of the engine's own that keeps the interface's answers.
struct MinimalObserver final : IZorvRTCVideoFrameObserver {
  // Overriding the two frame calls is enough to make the type concrete; the flag queries keep the
  // interface's own bodies.
  bool onCaptureVideoFrame(void*) override { return false; }
  bool onRenderVideoFrame(void*, void*) override { return false; }
};

TEST_F(VideoFrameObserverTest, InterfaceQueriesAnswerTrueAndWriteNothing) {
  MinimalObserver minimal;
  IZorvRTCVideoFrameObserver& asInterface = minimal;
  EXPECT_TRUE(asInterface.queryFlagA());
  EXPECT_TRUE(asInterface.queryFlagB());
  EXPECT_TRUE(messages().empty());
}

// The observer borrows its plugins. The two query events are all that is recorded, so destruction
// makes no recorded call on them either.
TEST_F(VideoFrameObserverTest, DestructionLeavesPluginsAndHandlersAlive) {
  IZorvRTCAvPlugin* plugins[] = {&a};
  observer->addCaptureHandlers(plugins, 1);
  observer->addRenderHandlers(plugins, 1);
  observer.reset();
  EXPECT_TRUE(Events::take() == Strings({"query a capture", "query a render"}));
  a.capture.onCaptureFrame(value(1));  // still callable
  a.render.onRenderFrame(value(1), value(2));
  EXPECT_EQ(a.capture.calls.load() + a.render.calls.load(), 2);
}

// Lists and flags are settled before the first thread starts and stay unchanged until the last one
// is joined; only frame delivery runs concurrently.
TEST_F(VideoFrameObserverTest, FramesFromManyThreadsReachEveryHandler) {
  constexpr int kThreads = 8;
  constexpr int kFrames = 500;
  IZorvRTCAvPlugin* plugins[] = {&a, &b, &c};
  observer->addCaptureHandlers(plugins, 3);
  observer->addRenderHandlers(plugins, 3);
  observer->setEnableCapture(true);
  observer->setEnableRender(true);
  restartLog();
  std::vector<std::thread> engineThreads;
  for (int t = 0; t < kThreads; ++t) {
    engineThreads.emplace_back([this] {
      for (int i = 0; i < kFrames; ++i) {
        observer->onCaptureVideoFrame(value(1));
        observer->onRenderVideoFrame(value(2), value(3));
      }
    });
  }
  for (std::thread& thread : engineThreads) {
    thread.join();
  }
  // Threads interleave freely, so the order of events means nothing here and only the counters are
  // compared: 8 * 500 = 4000 calls per handler on each path.
  Events::take();
  for (FakePlugin* plugin : {&a, &b, &c}) {
    EXPECT_EQ(plugin->capture.calls.load(), kThreads * kFrames);
    EXPECT_EQ(plugin->render.calls.load(), kThreads * kFrames);
  }
  // Each loop turn delivers two frames with two records each, so 4000 turns must leave 16000
  // records, none lost between threads.
  EXPECT_EQ(messages().size(), static_cast<std::size_t>(kThreads * kFrames * 4));
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
