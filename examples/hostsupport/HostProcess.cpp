#include "HostProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace zorv::skiv::examples {
namespace {

// Lock-free, so that the signal handler may store it; relaxed: the value alone, it publishes nothing.
std::atomic<int> receivedStop{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores it");

bool stdoutWasClosed = false;  // main thread only: set before any thread starts

// The frame threads noted so far; beyond the slots, a thread's records count only while it lives.
constexpr std::size_t kThreadSlots = 256;
std::atomic<std::int32_t> frameThreads[kThreadSlots];
// Relaxed: it hands out slots only; each slot's own store publishes its id.
std::atomic<std::size_t> frameThreadCount{0};

extern "C" void onStopSignal(int signal) {
  int none = 0;
  receivedStop.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  // Again for the next one, where the handler is reset before it runs (Windows): a signal may come
  // twice for one request, as timeout(1) sends it to the process and to its group.
  std::signal(signal, onStopSignal);
}

#if !defined(_WIN32)
// The null device on each standard descriptor that is closed; the lowest free descriptor is that one.
void fillClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      stdoutWasClosed = stdoutWasClosed || fd == STDOUT_FILENO;
      const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened != fd && opened >= 0) {
        close(opened);
      }
    }
  }
}
#endif

}  // namespace

void prepareHostProcess() {
#if !defined(_WIN32)
  fillClosedStandardStreams();
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}

int stopSignal() {
  return receivedStop.load(std::memory_order_relaxed);
}

bool sleepUnlessStopped(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  constexpr auto kPoll = std::chrono::milliseconds(10);  // how late a stop may be noticed
  while (stopSignal() == 0) {
    const auto now = Clock::now();
    if (now >= end) {
      return true;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kPoll));
  }
  return false;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

int finishHost(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int reason = errno;
  if (stdoutWasClosed) {
    std::fprintf(stderr, "cannot write to stdout: it is closed; nothing of the output was written\n");
  } else if (!flushed) {
    std::fprintf(stderr, "cannot write to stdout: %s; the output is incomplete\n",
                 reason != 0 ? std::strerror(reason) : "a write failed");
  }
  if (const int signal = stopSignal(); signal != 0) {
    return 128 + signal;
  }
  return status == 0 && (stdoutWasClosed || !flushed) ? 1 : status;
}

void noteFrameThread() {
#if defined(__linux__)
  thread_local bool noted = false;
  if (noted) {
    return;
  }
  noted = true;
  const std::size_t slot = frameThreadCount.fetch_add(1, std::memory_order_relaxed);
  if (slot < kThreadSlots) {
    // Release: hostThreads, which loads with acquire, sees the id once it sees the slot filled.
    frameThreads[slot].store(static_cast<std::int32_t>(syscall(SYS_gettid)), std::memory_order_release);
  }
#endif
}

std::vector<std::int32_t> hostThreads() {
  std::vector<std::int32_t> threads;
#if defined(__linux__)
  threads.push_back(static_cast<std::int32_t>(getpid()));
  const std::size_t noted = std::min(frameThreadCount.load(std::memory_order_relaxed), kThreadSlots);
  for (std::size_t i = 0; i < noted; ++i) {
    if (const std::int32_t id = frameThreads[i].load(std::memory_order_acquire); id != 0) {
      threads.push_back(id);
    }
  }
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    threads.push_back(static_cast<std::int32_t>(std::atol(task.path().filename().c_str())));
  }
  std::sort(threads.begin(), threads.end());
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
#endif
  return threads;
}

}  // namespace zorv::skiv::examples
