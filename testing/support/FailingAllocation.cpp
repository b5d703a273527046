// Replaces the global allocation functions of the test program so that one chosen allocation fails.
#include "support/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

constexpr int kDisarmed = -1;
constexpr int kFailAlways = -2;
thread_local int tSkip = kDisarmed;  // otherwise the allocations still to let through, or kFailAlways
thread_local bool tFailed = false;

void* allocate(std::size_t size) {
  if (tSkip == 0 || tSkip == kFailAlways) {
    if (tSkip == 0) {
      tSkip = kDisarmed;
    }
    tFailed = true;
    throw std::bad_alloc();
  }
  if (tSkip > 0) {
    --tSkip;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

namespace zorv {
namespace skiv {
namespace test {

void failAllocationAfter(int skip) {
  tFailed = false;
  tSkip = skip;
}

void failEveryAllocation() {
  tFailed = false;
  tSkip = kFailAlways;
}

bool disarmAllocationFailure() {
  tSkip = kDisarmed;
  return tFailed;
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
