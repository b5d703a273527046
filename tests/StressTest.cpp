// Load and switching: many writers while the log opens and closes, and frames on both paths while the
// host switches them. Each test stops at its count or its deadline, whichever comes first, so that it
// stays short under the sanitizers and valgrind too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeEngine.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDeadline{3};

// ---------------------------------------------------------------------------------------------------
// The log under load

class LogStressTest : public test::LogDirectoryTest {};

// Each writer's records carry a filler of their own, so that a torn or mixed record cannot pass.
std::string filler(int writer) {
  return std::string(static_cast<std::size_t>(24 + writer), static_cast<char>('a' + writer));
}

TEST_F(LogStressTest, SixteenWritersWhileAnotherThreadOpensAndCloses) {
  constexpr int kWriters = 16;
  constexpr int kPerWriter = 4000;
  const Clock::time_point deadline = Clock::now() + kDeadline;

  std::atomic<int> running{kWriters};  // relaxed: only ends the toggling loop, joins order the rest
  std::atomic<int> cycles{0};          // relaxed: a count read after the join
  // A reopen within the same second truncates the file, so only what follows the last open stays: the
  // toggler ends with the log open, and each writer writes one more record once it is.
  std::atomic<bool> leftOpen{false};  // release/acquire: the last open happens before each last record
  std::thread toggler([&] {
    while (running.load(std::memory_order_relaxed) > 0) {
      if (PluginOpenLog()) {
        cycles.fetch_add(1, std::memory_order_relaxed);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      PluginCloseLog();
      std::this_thread::yield();
    }
    EXPECT_TRUE(PluginOpenLog());
    leftOpen.store(true, std::memory_order_release);
  });
  std::vector<int> sent(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string text = filler(w);
      int i = 0;
      for (; i < kPerWriter && Clock::now() < deadline; ++i) {
        PluginLog("stress", __FILE__, __LINE__, "writer %d record %d %s", w, i, text.c_str());
      }
      // A record while the log is closed costs next to nothing, so go on until it was switched twice,
      // yielding to the toggler, which valgrind, running one thread at a time, may otherwise starve.
      for (; cycles.load(std::memory_order_relaxed) < 2 && Clock::now() < deadline; ++i) {
        PluginLog("stress", __FILE__, __LINE__, "writer %d record %d %s", w, i, text.c_str());
        std::this_thread::yield();
      }
      running.fetch_sub(1, std::memory_order_relaxed);
      while (!leftOpen.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      PluginLog("stress", __FILE__, __LINE__, "writer %d record %d %s", w, i, text.c_str());
      sent[static_cast<std::size_t>(w)] = i + 1;
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  toggler.join();
  PluginCloseLog();

  // logRecords() fails the test on any line that is not a whole record or a file not ending in one.
  const std::vector<test::Record> records = test::logRecords();
  std::map<int, long> threadOf;     // writer -> thread id
  std::map<int, int> lastSequence;  // writer -> last sequence seen
  std::set<long> threads;
  int bad = 0;
  for (const test::Record& record : records) {
    int writer = -1;
    int sequence = -1;
    char body[128] = {};
    if (std::sscanf(record.message.c_str(), "writer %d record %d %127s", &writer, &sequence, body) != 3 ||
        writer < 0 || writer >= kWriters || body != filler(writer) || record.tag != "stress" ||
        record.file != "StressTest.cpp") {
      ADD_FAILURE() << "mangled record: " << record.message;
      if (++bad > 5) {
        return;
      }
      continue;
    }
    EXPECT_LT(sequence, sent[static_cast<std::size_t>(writer)]) << "never sent";
    auto known = threadOf.emplace(writer, record.thread);
    if (known.second) {
      EXPECT_TRUE(threads.insert(record.thread).second) << "two writers on one thread id";
    } else {
      EXPECT_EQ(known.first->second, record.thread) << "writer " << writer << " changed thread";
    }
    auto last = lastSequence.emplace(writer, sequence);
    if (!last.second) {
      // Strictly increasing: a duplicate or a swapped pair both fail here.
      ASSERT_LT(last.first->second, sequence) << "writer " << writer << " out of order or duplicated";
      last.first->second = sequence;
    }
  }
  int total = 0;
  for (int count : sent) {
    total += count;
  }
  std::printf("%d records written, %zu reached %zu files over %d opens\n", total, records.size(),
              test::logFiles().size(), cycles.load());
  EXPECT_GT(cycles.load(), 1) << "the log was not switched while writing";
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(lastSequence.count(w) != 0 ? lastSequence[w] : -1, sent[static_cast<std::size_t>(w)] - 1)
        << "writer " << w << "'s record after the last open is missing";
  }
}

// ---------------------------------------------------------------------------------------------------
// The frame paths under switching
//
// For each path the host keeps a gate word, (round << 1) | on. It raises the gate before enabling the
// path and lowers it only after disabling it. An engine thread reads the gate before each frame call;
// a handler that then finds the gate still lowered and unchanged knows the flag was clear from before
// the call's entry until now, so the library must not have called it.

struct Gate {
  std::atomic<std::uint64_t> word{0};  // seq_cst: the order of gate and flag changes is the proof
};

Gate gCaptureGate;
Gate gRenderGate;
std::atomic<int> gViolations{0};  // relaxed: a count read after the joins

thread_local std::uint64_t tEntryGate = 0;  // the gate as this engine thread saw it before the call
thread_local int tDeliveries = 0;           // handlers called in this thread's current frame call

void checkGate(const Gate& gate) {
  ++tDeliveries;
  if ((tEntryGate & 1) == 0 && gate.word.load() == tEntryGate) {
    gViolations.fetch_add(1, std::memory_order_relaxed);
  }
}

class GatedPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t identifier) override {
    if (identifier == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }
  void onCaptureFrame(void*) override { checkGate(gCaptureGate); }
  void onRenderFrame(void*, void*) override { checkGate(gRenderGate); }
};

IZorvRTCAvPlugin* makeGated() {
  return new GatedPlugin();
}

class FramePathStressTest : public test::LogDirectoryTest {
 protected:
  void TearDown() override {
    delete manager;  // resets the process-wide manager
    LogDirectoryTest::TearDown();
  }
  IZorvRTCAvPluginManager* manager = nullptr;
};

TEST_F(FramePathStressTest, NoHandlerRunsOnAPathThatWasOffAtEntry) {
  constexpr int kEngineThreads = 4;
  constexpr int kFramesPerThread = 5000;
  constexpr int kHandlers = 3;
  const char* const kNames[kHandlers] = {"gated 1", "gated 2", "gated 3"};

  manager = createZorvRtcAvPluginManager();
  for (const char* name : kNames) {
    manager->addPlugin(name, makeGated);
  }
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  ASSERT_EQ(container->getPluginCount(), kHandlers);
  IZorvRTCAvPlugin* plugins[kHandlers] = {container->getPlugin(0), container->getPlugin(1),
                                          container->getPlugin(2)};
  manager->setCapturePlugins(plugins, kHandlers);
  manager->setRenderPlugins(plugins, kHandlers);
  test::FakeFrameSource source;
  test::FakeEngine engine(&source);
  manager->attachToEngine(&engine);
  ASSERT_NE(source.registered, nullptr);
  IZorvRTCVideoFrameObserver* observer = source.registered;

  const Clock::time_point deadline = Clock::now() + kDeadline;
  gViolations.store(0);
  std::atomic<int> engineRunning{kEngineThreads};  // relaxed: only ends the host's switching loop
  // Counts, all relaxed: they are read only after the joins, which order them.
  std::atomic<long> captureCalls{0};
  std::atomic<long> captureDelivered{0};
  std::atomic<long> renderDelivered{0};
  std::atomic<int> tornCaptures{0};

  std::vector<std::thread> engineThreads;
  for (int t = 0; t < kEngineThreads; ++t) {
    engineThreads.emplace_back([&, t] {
      for (int i = 0; i < kFramesPerThread && Clock::now() < deadline; ++i) {
        void* frame = reinterpret_cast<void*>(static_cast<std::uintptr_t>(t * kFramesPerThread + i));
        tEntryGate = gCaptureGate.word.load();
        tDeliveries = 0;
        observer->onCaptureVideoFrame(frame);
        // The capture flag is read once, at entry: a frame reaches every handler or none.
        if (tDeliveries != 0 && tDeliveries != kHandlers) {
          tornCaptures.fetch_add(1, std::memory_order_relaxed);
        }
        captureCalls.fetch_add(1, std::memory_order_relaxed);
        captureDelivered.fetch_add(tDeliveries, std::memory_order_relaxed);

        tEntryGate = gRenderGate.word.load();
        tDeliveries = 0;
        observer->onRenderVideoFrame(frame, frame);
        renderDelivered.fetch_add(tDeliveries, std::memory_order_relaxed);
      }
      engineRunning.fetch_sub(1, std::memory_order_relaxed);
    });
  }

  // The host: rounds of enabling and disabling, the two paths out of step with each other.
  int rounds = 0;
  for (std::uint64_t round = 1; engineRunning.load(std::memory_order_relaxed) > 0; ++round) {
    gCaptureGate.word.store(round << 1 | 1);
    manager->enableCapture(true);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    gRenderGate.word.store(round << 1 | 1);
    manager->enableRender(true);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    manager->enableCapture(false);
    gCaptureGate.word.store(round << 1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    manager->enableRender(false);
    gRenderGate.word.store(round << 1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    ++rounds;
  }
  for (std::thread& thread : engineThreads) {
    thread.join();
  }
  manager->release();

  std::printf("%ld capture frames, %ld capture and %ld render deliveries, %d switching rounds\n",
              captureCalls.load(), captureDelivered.load(), renderDelivered.load(), rounds);
  EXPECT_EQ(gViolations.load(), 0) << "a handler ran on a path that was off at the frame's entry";
  EXPECT_EQ(tornCaptures.load(), 0) << "a capture frame reached only some of its handlers";
  EXPECT_GT(rounds, 1);
  EXPECT_GT(captureDelivered.load(), 0) << "capture was never seen enabled";
  EXPECT_GT(renderDelivered.load(), 0) << "render was never seen enabled";
  EXPECT_LT(captureDelivered.load(), captureCalls.load() * kHandlers) << "capture was never seen disabled";
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
