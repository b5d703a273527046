// POSIX: the words that read 0 in every new process, shared by the platform layer's own files.
#ifndef ZORV_SKIV_SRC_PLATFORM_FORKWIPEDWORDS_H
#define ZORV_SKIV_SRC_PLATFORM_FORKWIPEDWORDS_H

#include <atomic>
#include <cstdint>

namespace zorv {
namespace skiv {
namespace platform {

// Read 0 at first and in each child made by fork, _Fork or a raw clone; see processWord().
struct ForkWipedWords {
  std::atomic<std::uint32_t> process{0};  // processWord()
  std::atomic<std::uint32_t> zone{0};     // whether this process may ask the C library for the zone
};

// The words, mapped by the first caller. Lock-free and without a static guard.
ForkWipedWords& forkWipedWords() noexcept;

}  // namespace platform
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLATFORM_FORKWIPEDWORDS_H
