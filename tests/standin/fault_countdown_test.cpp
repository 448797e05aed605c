// The test controls that let a fault sweep count the points it passes: what is left of each
// countdown, and the countdown of CoCreateInstance calls whatever their class.
#include <gtest/gtest.h>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/sample_interfaces.h"
#include "standin/test_control.h"

namespace {

// Arms a countdown through the test controls, makes some calls and reads how much of the countdown
// is left. A countdown armed at n lets n - 1 counted calls pass and fails the nth; after that it
// reads 0 and later calls succeed. Arming it far beyond what a test needs therefore turns it into
// a counter of the calls made.
constexpr HRESULT kAnswer = static_cast<HRESULT>(0x8004ABCDu);

TEST(FaultCountdown, TaskMemoryCountdownTellsHowManyAllocationsWereMade) {
  // Set too high to fire: three allocations take 10 down to 7, so the difference is the number
  // made.
  StandinTestFailTaskAllocation(10);
  void* blocks[3] = {CoTaskMemAlloc(4), CoTaskMemAlloc(4), CoTaskMemAlloc(4)};
  EXPECT_EQ(StandinTestTaskAllocationCountdown(), 7);
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(CoTaskMemAlloc(4), nullptr);
  EXPECT_EQ(StandinTestTaskAllocationCountdown(), 0) << "spent once it fired";
  for (void* block : blocks) CoTaskMemFree(block);
}

TEST(FaultCountdown, TheNthCreateInstanceCallFailsWhateverItsClassAndNamesIt) {
  // The first call passes and leaves 1, the second fails with kAnswer, the third passes again.
  StandinTestFailCreateInstanceCall(2, kAnswer);
  ComPtr<IMemAllocator> first, second, third;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, first.put_void()),
            S_OK);
  EXPECT_EQ(StandinTestCreateInstanceCallCountdown(), 1);
  // Starts as a real class, so reading GUID_NULL below proves that the control wrote its answer.
  CLSID failed = CLSID_MemoryAllocator;
  StandinTestFailedCreateInstanceClass(&failed);
  EXPECT_EQ(failed, GUID_NULL) << "none has failed yet";
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, second.put_void()),
            kAnswer);
  EXPECT_EQ(second.get(), nullptr);
  StandinTestFailedCreateInstanceClass(&failed);
  EXPECT_EQ(failed, CLSID_MemoryAllocator);
  EXPECT_EQ(StandinTestCreateInstanceCallCountdown(), 0);
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, third.put_void()),
            S_OK)
      << "one call only";
}

TEST(FaultCountdown, ClearingFailuresCancelsTheCreateInstanceCountdown) {
  StandinTestFailCreateInstanceCall(1, kAnswer);
  StandinTestClearFailures();
  EXPECT_EQ(StandinTestCreateInstanceCallCountdown(), 0);
  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, allocator.put_void()),
            S_OK);
}

TEST(FaultCountdown, RegistryCountdownTellsHowManyCallsWereMade) {
  // Creating and deleting the key are the two counted calls, hence 100 - 2 = 98 at the end.
  StandinTestFailRegistryCall(100, ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "VelmoraCountdownTest", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);  // not a counted call
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "VelmoraCountdownTest"), ERROR_SUCCESS);
  EXPECT_EQ(StandinTestRegistryCallCountdown(), 98);
}

}  // namespace
