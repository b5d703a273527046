// A forked child's adoption of the log. A child may inherit the log's lock taken by a thread that it
// does not have, and a descriptor that another thread of its parent was opening or closing: the first
// record, open or close in a new process builds the lock anew and keeps only a descriptor of its own.
#ifndef ZORV_SKIV_SRC_LOG_FORKADOPTION_H
#define ZORV_SKIV_SRC_LOG_FORKADOPTION_H

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"

// What the record path reads from another unit of the log: declared hidden, each is one load there
// too, not one through the global offset table.
#if defined(__GNUC__) && !defined(_WIN32)
#define ZORV_SKIV_LOG_HIDDEN __attribute__((visibility("hidden")))
#else
#define ZORV_SKIV_LOG_HIDDEN
#endif

namespace zorv {
namespace skiv {

// The process word's values: 0 in a process that has not used the log, kAdoptingTheLog while one
// thread adopts it, and from kFirstProcess on the number of the process.
constexpr std::uint32_t kAdoptingTheLog = 1;
constexpr std::uint32_t kFirstProcess = 2;

// Adopts the log in the process whose word is not yet a number, or waits for the thread that does;
// returns the process's new number.
std::uint32_t adoptLogInNewProcess(std::atomic<std::uint32_t>& word);

// platform::processWord(), once it has been asked for: its address never changes, also in a child.
// Until then a word that stays 0, so that the record path reads a word without a test for null.
// acquire: the word's page is seen as the platform layer made it.
ZORV_SKIV_LOG_HIDDEN extern std::atomic<std::atomic<std::uint32_t>*> gProcessWord;

// The process word as it stands: the number of the process once the log has been adopted in it, else
// 0 or kAdoptingTheLog. Numbers grow by one with each generation of forks, so none reaches kNoProcess.
constexpr std::uint32_t kNoProcess = UINT32_MAX;
inline std::uint32_t processWordNow() {
  // acquire: whoever reads the number sees the lock that was built for this process.
  return gProcessWord.load(std::memory_order_acquire)->load(std::memory_order_acquire);
}

// The number of the process the caller runs in, 2 or more, once the log has been adopted in it: every
// child has a new one, whether fork, _Fork or a raw clone made it and whatever fork handlers ran. The
// first call in a process adopts the log; every later one is one load.
inline std::uint32_t adoptedProcess() {
  const std::uint32_t number = processWordNow();
  return number >= kFirstProcess ? number : adoptLogInNewProcess(platform::processWord());
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_FORKADOPTION_H
