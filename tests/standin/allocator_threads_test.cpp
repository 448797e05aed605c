// The allocator across threads: a GetBuffer blocked on an empty pool, released by a sample
// coming back or failed by Decommit, and many borrowers sharing a small pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"

namespace {

// A GetBuffer on its own thread, blocked once WaitForBlockedGetBuffers returns; `blocked` is
// how many GetBuffer calls of the process are then waiting, this one included.
// When given, `finished` counts up (and is notified) as the call returns.
struct BlockedGetBuffer {
  explicit BlockedGetBuffer(IMemAllocator* allocator, LONG blocked = 1,
                            std::atomic<int>* finished = nullptr)
      : thread([this, allocator, finished] {
          result = allocator->GetBuffer(sample.put(), nullptr, nullptr, 0);
          if (finished) {
            ++*finished;
            finished->notify_all();
          }
        }) {
    StandinTestWaitForBlockedGetBuffers(blocked);
  }
  HRESULT Join() {
    thread.join();
    return result;
  }

  ComPtr<IMediaSample> sample;
  HRESULT result = E_FAIL;
  std::thread thread;  // last, so that it starts once the fields above exist
};

TEST(MemoryAllocatorBlocking, AWaitingGetBufferTakesTheSampleThatComesBack) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> first = TakeSample(allocator.get());
  BYTE* firstPointer = nullptr;
  ASSERT_EQ(first->GetPointer(&firstPointer), S_OK);

  BlockedGetBuffer waiter(allocator.get());
  first.reset();
  ASSERT_EQ(waiter.Join(), S_OK);
  BYTE* pointer = nullptr;
  ASSERT_EQ(waiter.sample->GetPointer(&pointer), S_OK);
  EXPECT_EQ(pointer, firstPointer);
}

// Each sample that comes back wakes one waiter, so two returns end two waits, also when the
// second comes back only after the first wait has ended (one waiter left).
TEST(MemoryAllocatorBlocking, EachReturnedSampleEndsOneOfSeveralWaits) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({2, 64, 1, 0});
  ComPtr<IMediaSample> first = TakeSample(allocator.get());
  ComPtr<IMediaSample> second = TakeSample(allocator.get());
  std::atomic<int> finished{0};
  BlockedGetBuffer one(allocator.get(), 1, &finished);
  BlockedGetBuffer two(allocator.get(), 2, &finished);
  first.reset();
  finished.wait(0);
  second.reset();
  EXPECT_EQ(one.Join(), S_OK);
  EXPECT_EQ(two.Join(), S_OK);
  ASSERT_NE(one.sample.get(), nullptr);
  EXPECT_NE(one.sample.get(), two.sample.get());
}

// A Decommit ends every wait, not only one.
TEST(MemoryAllocatorBlocking, DecommitFailsEveryWaitingGetBuffer) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> only = TakeSample(allocator.get());
  BlockedGetBuffer one(allocator.get());
  BlockedGetBuffer two(allocator.get(), 2);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(one.Join(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(two.Join(), VFW_E_NOT_COMMITTED);
}

TEST(MemoryAllocatorBlocking, DecommitFailsAWaitingGetBufferAtOnce) {
  const struct {
    const char* what;
    std::function<void(IMemAllocator*)> act;
  } kCases[] = {
      {"decommit", [](IMemAllocator* a) { EXPECT_EQ(a->Decommit(), S_OK); }},
      // The waiter may wake only after the new Commit; it still saw its pool decommitted.
      {"decommit then commit",
       [](IMemAllocator* a) {
         EXPECT_EQ(a->Decommit(), S_OK);
         EXPECT_EQ(a->Commit(), S_OK);
       }},
  };
  // Whether the woken waiter runs before or after the new Commit is the scheduler's choice;
  // repeating makes both orders all but certain to occur.
  constexpr int kRepeats = 20;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
      ComPtr<IMediaSample> only = TakeSample(allocator.get());
      BlockedGetBuffer waiter(allocator.get());
      c.act(allocator.get());
      // Were the waiter still waiting, this sample would end its wait with success.
      only.reset();
      ASSERT_EQ(waiter.Join(), VFW_E_NOT_COMMITTED);
      EXPECT_EQ(waiter.sample.get(), nullptr);
      EXPECT_EQ(allocator->Decommit(), S_OK);
    }
  }
}

TEST(MemoryAllocatorBlocking, NoSampleIsLentToTwoBorrowersAtOnce) {
  constexpr LONG kPool = 2;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({kPool, sizeof(int), 1, 0});
  std::atomic<int> lent{0};
  std::atomic<int> mostLent{0};
  std::atomic<int> clobbered{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&, id] {
      for (int round = 0; round < kRounds; ++round) {
        ComPtr<IMediaSample> sample;
        if (allocator->GetBuffer(sample.put(), nullptr, nullptr, 0) != S_OK) {
          ++clobbered;
          return;
        }
        const int now = ++lent;
        int most = mostLent.load();
        while (now > most && !mostLent.compare_exchange_weak(most, now)) {
        }
        BYTE* pointer = nullptr;
        sample->GetPointer(&pointer);
        std::memcpy(pointer, &id, sizeof(id));
        std::this_thread::yield();
        int seen = -1;
        std::memcpy(&seen, pointer, sizeof(seen));
        if (seen != id) ++clobbered;
        --lent;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clobbered.load(), 0);
  EXPECT_LE(mostLent.load(), kPool);
}

}  // namespace
