// Test support: makes the calling thread's next heap allocations fail with std::bad_alloc.
#ifndef ZORV_SKIV_TESTING_SUPPORT_FAILINGALLOCATION_H
#define ZORV_SKIV_TESTING_SUPPORT_FAILINGALLOCATION_H

namespace zorv {
namespace skiv {
namespace test {

// The allocation after the next `skip` ones on this thread throws std::bad_alloc; later ones succeed.
void failAllocationAfter(int skip);
// Every allocation on this thread throws std::bad_alloc until disarmed.
void failEveryAllocation();
// Disarms; true when the armed failure was thrown.
bool disarmAllocationFailure();

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_FAILINGALLOCATION_H
