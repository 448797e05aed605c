// The allocator's lock-free lending and return, each forced to meet another thread's change of
// the pool at the one moment that matters: after it has read the pool's state and before it
// writes the new one (StandinTestBeforeNextPoolChange). The hook plays the other thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"

namespace {

// Arms the hook for the next lock-free change of `allocator`'s pool with `run`, a function
// object that outlives that change.
template <class Run>
void BeforeNextPoolChange(IMemAllocator* allocator, Run* run) {
  StandinTestBeforeNextPoolChange(
      allocator, [](void* context) { (*static_cast<Run*>(context))(); }, run);
}

// Takes samples with AM_GBF_NOWAIT until the pool has none left; their addresses, in order.
std::vector<ComPtr<IMediaSample>> TakeAll(IMemAllocator* allocator) {
  std::vector<ComPtr<IMediaSample>> samples;
  for (;;) {
    ComPtr<IMediaSample> sample;
    const HRESULT hr = allocator->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT);
    if (hr != S_OK) {
      EXPECT_EQ(hr, VFW_E_TIMEOUT);
      return samples;
    }
    samples.push_back(std::move(sample));
  }
}

std::set<IMediaSample*> Distinct(const std::vector<ComPtr<IMediaSample>>& samples) {
  std::set<IMediaSample*> addresses;
  for (const ComPtr<IMediaSample>& sample : samples) addresses.insert(sample.get());
  return addresses;
}

// The free list has the same first sample and the same number of samples out again, but other
// links: a lending that read the first sample's link before must not install it.
TEST(AllocatorRaces, ALendingWhoseFreeListWasRelinkedMeanwhileStartsOver) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({3, 64, 1, 0});
  auto relink = [&] {
    // Lent in the order of the free list (a, b, c), given back as b, c, a: a first again,
    // linked to c now, not to b.
    std::vector<ComPtr<IMediaSample>> all = TakeAll(allocator.get());
    ASSERT_EQ(all.size(), 3u);
    all[1].reset();
    all[2].reset();
    all[0].reset();
  };
  BeforeNextPoolChange(allocator.get(), &relink);
  ComPtr<IMediaSample> first = TakeSample(allocator.get());
  ASSERT_NE(first.get(), nullptr);
  // The other two are still in the pool, and nothing more.
  std::vector<ComPtr<IMediaSample>> rest = TakeAll(allocator.get());
  rest.push_back(std::move(first));
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_EQ(Distinct(rest).size(), 3u);
}

// A Decommit, a larger pool and a Commit between a lending's read and its write: the lending
// takes a sample of the new pool, whose buffer is the new one.
TEST(AllocatorRaces, ALendingAcrossANewPoolTakesASampleOfTheNewPool) {
  const LONG blocksBefore = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  auto remake = [&] {
    EXPECT_EQ(allocator->Decommit(), S_OK);
    ALLOCATOR_PROPERTIES request{2, 128, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
  };
  BeforeNextPoolChange(allocator.get(), &remake);
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  ASSERT_NE(sample.get(), nullptr);
  EXPECT_EQ(sample->GetSize(), 128);
  BYTE* pointer = nullptr;
  ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
  std::fill(pointer, pointer + 128, BYTE{0x3C});  // the sanitizer's to report if freed
  std::vector<ComPtr<IMediaSample>> rest = TakeAll(allocator.get());
  EXPECT_EQ(rest.size(), 1u);
  rest.clear();
  sample.reset();
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocksBefore);
}

// A Decommit between the last sample's read of the state and its return: the return frees the
// pool (Decommit could not, a sample was out).
TEST(AllocatorRaces, TheLastSampleBackAfterADecommitFreesThePool) {
  const LONG blocksBefore = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  const LONG committed = StandinTestLiveTaskBlocks();
  auto decommit = [&] {
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), committed);  // a sample is out
  };
  BeforeNextPoolChange(allocator.get(), &decommit);
  sample.reset();
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocksBefore);
  // And the pool can be made again.
  EXPECT_EQ(allocator->Commit(), S_OK);
  sample = TakeSample(allocator.get());
  EXPECT_NE(sample.get(), nullptr);
}

// The allocator's last external reference goes between the last sample's read of the state and
// its return: the return deletes the allocator.
TEST(AllocatorRaces, TheLastSampleBackAfterTheLastExternalReleaseDeletesTheAllocator) {
  const LONG objectsBefore = StandinTestLiveObjects();
  const LONG blocksBefore = StandinTestLiveTaskBlocks();
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  IMemAllocator* const raw = allocator.get();
  auto release = [&] {
    allocator.reset();
    EXPECT_EQ(StandinTestLiveObjects(), objectsBefore + 1);  // a sample is out
  };
  BeforeNextPoolChange(raw, &release);
  sample.reset();
  EXPECT_EQ(StandinTestLiveObjects(), objectsBefore);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocksBefore);
}

// A GetBuffer starts waiting between a return's read of the state and its write: the return
// sees the waiter and wakes it with the sample.
TEST(AllocatorRaces, AReturnThatAWaiterOvertookWakesTheWaiter) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  IMediaSample* const address = sample.get();
  ComPtr<IMediaSample> waited;
  std::atomic<HRESULT> result{E_FAIL};
  std::thread waiter;
  auto startWaiter = [&] {
    waiter = std::thread([&] {
      result = allocator->GetBuffer(waited.put(), nullptr, nullptr, 0);
    });
    StandinTestWaitForBlockedGetBuffers(1);
  };
  BeforeNextPoolChange(allocator.get(), &startWaiter);
  sample.reset();
  waiter.join();
  EXPECT_EQ(result.load(), S_OK);
  EXPECT_EQ(waited.get(), address);
}

}  // namespace
