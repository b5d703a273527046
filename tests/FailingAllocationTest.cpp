// The allocation-failure switch itself: the tests that rely on it would pass without testing anything
// if a tool (valgrind, a sanitizer) put its own operator new in place of the test program's.
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "support/FailingAllocation.h"

namespace zorv {
namespace skiv {
namespace {

// Makes count allocations with the switch set to fail after skip; says which ones threw. Nothing else
// allocates between arming and disarming.
std::vector<bool> failuresOf(int skip, int count, bool& fired) {
  std::vector<bool> threw(static_cast<std::size_t>(count), false);
  test::failAllocationAfter(skip);
  for (int i = 0; i < count; ++i) {
    try {
      void* volatile block = ::operator new(sizeof(int));  // volatile: the pair must not be elided
      ::operator delete(block);
    } catch (const std::bad_alloc&) {
      threw[static_cast<std::size_t>(i)] = true;
    }
  }
  fired = test::disarmAllocationFailure();
  return threw;
}

TEST(FailingAllocationTest, OnlyTheChosenAllocationFails) {
  for (int skip : {0, 1, 3}) {
    bool fired = false;
    std::vector<bool> expected(6, false);
    expected[static_cast<std::size_t>(skip)] = true;
    EXPECT_EQ(failuresOf(skip, 6, fired), expected) << "skip " << skip;
    EXPECT_TRUE(fired);
  }
  bool fired = true;
  EXPECT_EQ(failuresOf(10, 6, fired), std::vector<bool>(6, false));
  EXPECT_FALSE(fired) << "disarmed before it fired";
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
