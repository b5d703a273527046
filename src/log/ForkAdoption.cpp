#include "log/ForkAdoption.h"

#include <thread>

#include "log/ZorvRTCLogManager.h"

namespace zorv {
namespace skiv {
namespace {

// The last process number handed out. Ordinary memory, so a child counts on from its parent's number.
std::atomic<std::uint32_t> gLastProcess{kFirstProcess - 1};

}  // namespace

std::atomic<std::atomic<std::uint32_t>*> gProcessWord{nullptr};

std::uint32_t adoptLogInNewProcess(std::atomic<std::uint32_t>& word) {
  gProcessWord.store(&word, std::memory_order_release);  // release: the word's page, as found
  ZorvRTCLogManager* const log = ZorvRTCLogManager::instance();
  std::uint32_t seen = 0;
  // acquire: a loser that reads a number here must see the lock that was built for it.
  if (word.compare_exchange_strong(seen, kAdoptingTheLog, std::memory_order_acquire)) {
    log->adoptInNewProcess();
    // relaxed: the counter orders nothing; the word's release below publishes the lock.
    const std::uint32_t number = gLastProcess.fetch_add(1, std::memory_order_relaxed) + 1;
    word.store(number, std::memory_order_release);
    return number;
  }
  while (seen < kFirstProcess) {  // another thread of this new process is building the lock
    std::this_thread::yield();
    seen = word.load(std::memory_order_acquire);
  }
  return seen;
}

void ZorvRTCLogManager::adoptInNewProcess() {
  // No thread of this process holds the lock or waits for it: all of them come through the word.
  mutex.reset();
  // A fork copies the descriptors before the memory: a number stored between the two names nothing
  // in this process, or a file that another thread opened, and is given up.
  platform::FileIdentity found;
  if (fd != -1 && (!platform::identityOf(fd, found) || !(found == file))) {
    fd = -1;
  }
}

}  // namespace skiv
}  // namespace zorv
