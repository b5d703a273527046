// The census of threads left running names each by its own stack: a thread that answers after its time
// is up never has its stack taken for the next thread's.
#include "ThreadCensus.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

const int kAsk = SIGRTMAX - 1;  // the census's question

// Whether the census's question waits, blocked, on thread.
bool asked(int thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0) {
      return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (kAsk - 1) & 1) != 0;
    }
  }
  return false;
}

struct Census {
  std::atomic<int> ids[2] = {{0}, {0}};
  std::atomic<bool> done{false};
};

void blockTheQuestion(Census& census, int index) {
  sigset_t ask;
  sigemptyset(&ask);
  sigaddset(&ask, kAsk);
  pthread_sigmask(SIG_BLOCK, &ask, nullptr);
  census.ids[index] = static_cast<int>(syscall(SYS_gettid));
}

// Asked first, it answers only once the next thread is asked.
void answersLate(Census& census, int index) {
  blockTheQuestion(census, index);
  while (census.ids[1 - index] == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int next = census.ids[1 - index];
  while (!asked(next) && !census.done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sigset_t ask;
  sigemptyset(&ask);
  sigaddset(&ask, kAsk);
  pthread_sigmask(SIG_UNBLOCK, &ask, nullptr);  // the question that waited is answered now
  while (!census.done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Asked second, it never answers while the census runs.
void neverAnswers(Census& census, int index) {
  blockTheQuestion(census, index);
  while (!census.done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(ThreadCensusTest, NeverCreditsAThreadWithTheStackOfOneThatAnsweredLate) {
  const std::vector<int> before = threadsBeforePlugin();
  Census census;
  // Threads are asked in the order of their ids: the first made is asked first, unless ids wrapped.
  std::thread first(answersLate, std::ref(census), 0);
  std::thread second(neverAnswers, std::ref(census), 1);
  while (census.ids[0] == 0 || census.ids[1] == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (census.ids[0] > census.ids[1]) {
    census.done = true;
    first.join();
    second.join();
    GTEST_SKIP() << "thread ids wrapped: the late thread is not asked first";
  }
  const std::vector<LeftThread> left = threadsLeftRunning(before, "/proc/self/exe");
  census.done = true;
  first.join();
  second.join();
  const auto found = std::find_if(left.begin(), left.end(),
                                  [&](const LeftThread& thread) { return thread.id == census.ids[1]; });
  ASSERT_NE(found, left.end());
  EXPECT_EQ(found->routine.find("answersLate"), std::string::npos) << found->routine;
  EXPECT_TRUE(found->modules) << "a thread that did not say is counted as the plugin's";
}

}  // namespace
}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
