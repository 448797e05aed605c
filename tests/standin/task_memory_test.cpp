// The task allocator's test controls: the injected failure and the count of live blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/com_runtime.h"
#include "standin/test_control.h"

namespace {

TEST(TaskMemoryControl, FailsTheChosenAllocationOnly) {
  for (LONG nth : {1, 3}) {
    SCOPED_TRACE(nth);
    const LONG before = StandinTestLiveTaskBlocks();
    StandinTestFailTaskAllocation(nth);
    std::vector<void*> blocks;
    // With nth 3, allocations 1, 2 and 4 succeed and 3 returns null: the failure is used up once
    // and later calls work again.
    for (LONG i = 1; i <= 4; ++i) {
      void* block = CoTaskMemAlloc(16);
      EXPECT_EQ(block == nullptr, i == nth) << "allocation " << i;
      blocks.push_back(block);
    }
    // Three blocks for either nth, as the failed allocation adds nothing to the count.
    EXPECT_EQ(StandinTestLiveTaskBlocks(), before + 3);
    for (void* block : blocks) CoTaskMemFree(block);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
  }
}

TEST(TaskMemoryControl, ZeroAndClearFailuresCancelAPendingFailure) {
  const struct {
    const char* what;
    void (*cancel)();
  } kCancels[] = {
      {"nth 0", [] { StandinTestFailTaskAllocation(0); }},
      {"clear failures", [] { StandinTestClearFailures(); }},
  };
  for (const auto& c : kCancels) {
    SCOPED_TRACE(c.what);
    // Armed for the very next allocation, so a failure that survived the cancel would hit the one
    // below.
    StandinTestFailTaskAllocation(1);
    c.cancel();
    void* block = CoTaskMemAlloc(8);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
  }
}

TEST(TaskMemoryControl, AFailedReallocKeepsTheBlockAndItsCount) {
  const LONG before = StandinTestLiveTaskBlocks();
  auto* block = static_cast<char*>(CoTaskMemAlloc(8));
  ASSERT_NE(block, nullptr);
  // Six letters, the written \0 and the literal's own terminator make 8 bytes, exactly the block's
  // size.
  std::memcpy(block, "sevenb\0", 8);
  StandinTestFailTaskAllocation(1);
  // The result is not assigned to block: after a failure the old block still belongs to the
  // caller, and overwriting the pointer would leak it.
  EXPECT_EQ(CoTaskMemRealloc(block, 4096), nullptr);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before + 1);
  EXPECT_STREQ(block, "sevenb");

  // The injected failure is spent, so the same call now succeeds; one block replaces another and
  // the count stays.
  block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "sevenb");
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before + 1);
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees it
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before);

  void* fresh = CoTaskMemRealloc(nullptr, 16);  // allocates
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before + 1);
  CoTaskMemFree(fresh);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
}

// The platform answers a request that no memory can satisfy with null, and a realloc that
// cannot grow with null and the block untouched; under the sanitizers too (a size past half
// the address space never reaches their allocators, which would stop the process, and the
// presets let them answer null for the rest).
TEST(TaskMemory, AnImpossibleSizeIsRefusedWithNullAndNothingCounted) {
  const LONG before = StandinTestLiveTaskBlocks();
  const SIZE_T kSizes[] = {
      SIZE_T(-1),                                                           // every byte
      static_cast<SIZE_T>(std::numeric_limits<std::ptrdiff_t>::max()) + 1,  // past half
  };
  for (SIZE_T size : kSizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CoTaskMemAlloc(size), nullptr);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
    auto* block = static_cast<char*>(CoTaskMemAlloc(8));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "kept\0", 5);
    EXPECT_EQ(CoTaskMemRealloc(block, size), nullptr);
    EXPECT_STREQ(block, "kept") << "a realloc that fails leaves the block as it was";
    CoTaskMemFree(block);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), before);
  }
}

}  // namespace
