// Load and switching: many writers while the log opens and closes, and frames on both paths while the
// host switches them. Each test makes the order that it asserts happen through handshakes, then stops at
// its count or its deadline, whichever comes first, so that it stays short under the sanitizers and
// valgrind too.
#include <array>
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

#include "FakeEngine.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDeadline{3};
// How long a handshake may wait for the other threads. An arranged order never needs it: it only turns
// a hang into a failure.
constexpr std::chrono::seconds kHandshakeLimit{60};

// Yields until done() holds; false if kHandshakeLimit passes first.
template <typename Done>
bool waitUntil(Done done) {
  const Clock::time_point limit = Clock::now() + kHandshakeLimit;
  while (!done()) {
    if (Clock::now() >= limit) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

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
  constexpr int kOpens = 5;
  const Clock::time_point deadline = Clock::now() + kDeadline;

  // The toggler starts once every writer is writing, and opens the log kOpens times, closing it after
  // each open but the last. A reopen within the same second truncates the file, so only what follows the
  // last open is sure to stay: each writer goes on until it has written records that began after it saw
  // the last open, kPerWriter of them or at least one by the deadline, and the log stays open until the
  // writers stop.
  std::atomic<int> started{0};  // relaxed: a count to wait for, which publishes nothing
  std::atomic<int> opened{0};   // release after an open, acquire before a record: that record finds it open
  std::atomic<int> cycles{0};   // relaxed: a count read after the join
  bool allStarted = false;      // read after the join
  std::thread toggler([&] {
    allStarted = waitUntil([&] { return started.load(std::memory_order_relaxed) == kWriters; });
    for (int open = 1; open <= kOpens; ++open) {
      if (PluginOpenLog()) {
        cycles.fetch_add(1, std::memory_order_relaxed);
      }
      opened.store(open, std::memory_order_release);
      if (open < kOpens) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        PluginCloseLog();
        std::this_thread::yield();
      }
    }
  });
  std::vector<long> sent(kWriters, 0);  // long: a closed log lets a writer write millions
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string text = filler(w);
      long afterLastOpen = 0;  // records that began after this writer saw the last open
      long i = 0;
      // Until kPerWriter records after the last open, or one and the deadline, whichever comes first.
      while (afterLastOpen == 0 || (afterLastOpen < kPerWriter && Clock::now() < deadline)) {
        const bool lastOpenSeen = opened.load(std::memory_order_acquire) == kOpens;
        PluginLog("stress", __FILE__, __LINE__, "writer %d record %ld %s", w, i, text.c_str());
        if (i++ == 0) {
          started.fetch_add(1, std::memory_order_relaxed);
        }
        if (lastOpenSeen) {
          ++afterLastOpen;
        }
      }
      sent[static_cast<std::size_t>(w)] = i;
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  toggler.join();
  PluginCloseLog();
  ASSERT_TRUE(allStarted) << "the writers did not all start within " << kHandshakeLimit.count() << " s";

  // logRecords() fails the test on any line that is not a whole record or a file not ending in one.
  const std::vector<test::Record> records = test::logRecords();
  std::map<int, long> threadOf;      // writer -> thread id
  std::map<int, long> lastSequence;  // writer -> last sequence seen
  std::set<long> threads;
  int bad = 0;
  for (const test::Record& record : records) {
    int writer = -1;
    long sequence = -1;
    char body[128] = {};
    if (std::sscanf(record.message.c_str(), "writer %d record %ld %127s", &writer, &sequence, body) != 3 ||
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
  long total = 0;
  for (long count : sent) {
    total += count;
  }
  std::printf("%ld records written, %zu reached %zu files over %d opens\n", total, records.size(),
              test::logFiles().size(), cycles.load());
  EXPECT_EQ(cycles.load(), kOpens) << "an open after a close made no new file";
  EXPECT_EQ(threadOf.size(), static_cast<std::size_t>(kWriters))
      << "a writer's records after the last open are missing";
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

// What the engine threads saw of one path, as gate words at a frame's entry: the latest at which a
// frame reached a handler, and the latest lowered one at which a frame began. The host waits for each.
struct PathSeen {
  std::atomic<std::uint64_t> delivered{0};  // seq_cst, like the gates they are compared with
  std::atomic<std::uint64_t> off{0};
};

void raiseTo(std::atomic<std::uint64_t>& word, std::uint64_t value) {
  std::uint64_t seen = word.load();
  while (seen < value && !word.compare_exchange_weak(seen, value)) {
  }
}

// Notes what the frame call that just returned on this thread saw of its path.
void noteFrame(PathSeen& path) {
  if (tDeliveries > 0) {
    raiseTo(path.delivered, tEntryGate);
  } else if ((tEntryGate & 1) == 0) {
    raiseTo(path.off, tEntryGate);
  }
}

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
  std::atomic<bool> hostDone{false};  // relaxed: only ends the engine threads' loops, joins order the rest
  // Counts, all relaxed: they are read only after the joins, which order them.
  std::atomic<long> captureCalls{0};
  std::atomic<long> captureDelivered{0};
  std::atomic<long> renderDelivered{0};
  std::atomic<int> tornCaptures{0};
  PathSeen captureSeen;
  PathSeen renderSeen;

  std::vector<std::thread> engineThreads;
  for (int t = 0; t < kEngineThreads; ++t) {
    engineThreads.emplace_back([&, t] {
      for (int i = 0; !hostDone.load(std::memory_order_relaxed); ++i) {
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
        noteFrame(captureSeen);

        tEntryGate = gRenderGate.word.load();
        tDeliveries = 0;
        observer->onRenderVideoFrame(frame, frame);
        renderDelivered.fetch_add(tDeliveries, std::memory_order_relaxed);
        noteFrame(renderSeen);
      }
    });
  }

  // The host: rounds of enabling and disabling, the two paths out of step with each other. After each
  // switch it waits for a frame that entered after it and saw it: delivered once the path is on, passed
  // by once it is off. Then on to its count of frames or the deadline, and at least kMinRounds rounds.
  constexpr int kMinRounds = 10;
  const char* unseen = nullptr;  // the first switch that no frame saw
  const auto awaitFrame = [&unseen](const char* what, const std::atomic<std::uint64_t>& word,
                                    std::uint64_t gate) {
    if (unseen == nullptr && !waitUntil([&] { return word.load() >= gate; })) {
      unseen = what;
    }
  };
  int rounds = 0;
  for (std::uint64_t round = 1;
       unseen == nullptr && (rounds < kMinRounds || (captureCalls.load(std::memory_order_relaxed) <
                                                         kEngineThreads * kFramesPerThread &&
                                                     Clock::now() < deadline));
       ++round) {
    const std::uint64_t raised = round << 1 | 1;
    const std::uint64_t lowered = round << 1;
    gCaptureGate.word.store(raised);
    manager->enableCapture(true);
    awaitFrame("capture enabled", captureSeen.delivered, raised);
    gRenderGate.word.store(raised);
    manager->enableRender(true);
    awaitFrame("render enabled", renderSeen.delivered, raised);
    manager->enableCapture(false);
    gCaptureGate.word.store(lowered);
    awaitFrame("capture disabled", captureSeen.off, lowered);
    manager->enableRender(false);
    gRenderGate.word.store(lowered);
    awaitFrame("render disabled", renderSeen.off, lowered);
    ++rounds;
  }
  hostDone.store(true, std::memory_order_relaxed);
  for (std::thread& thread : engineThreads) {
    thread.join();
  }
  manager->release();
  ASSERT_EQ(unseen, nullptr) << "no frame saw " << unseen << " in round " << rounds + 1 << " within "
                             << kHandshakeLimit.count() << " s";

  std::printf("%ld capture frames, %ld capture and %ld render deliveries, %d switching rounds\n",
              captureCalls.load(), captureDelivered.load(), renderDelivered.load(), rounds);
  EXPECT_EQ(gViolations.load(), 0) << "a handler ran on a path that was off at the frame's entry";
  EXPECT_EQ(tornCaptures.load(), 0) << "a capture frame reached only some of its handlers";
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
