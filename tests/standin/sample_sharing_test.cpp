// A sample's reference count when two threads add references at once through one reference:
// a holder may lend its sample to receivers on other threads (a filter with a thread per
// output delivers one sample to several at once), and each may take a reference of its own
// while the holder, which waits for them, keeps and uses its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/result_codes.h"
#include "tests/standin/standin_helpers.h"

namespace {

// A spin that gives the processor up now and then, for machines with fewer cores than
// spinning threads.
void Pause() {
  static thread_local unsigned spins = 0;
  if (++spins % 256 == 0) std::this_thread::yield();
}

// The holder and a thread it lent its one reference to (the holder waits for it) AddRef at
// the same moment, round after round, and each notes the count its AddRef reported: one must
// see 2 and the other 3. Both seeing 2 means that they stored over each other and one
// reference is lost, so the sample would go back to the pool while a holder still uses it.
// The window is a few instructions wide and has no hook, so the rounds repeat until it is hit
// or the bound runs out (about a second at most; tens of milliseconds on a quiet machine).
TEST(SampleSharing, TwoThreadsAddingReferencesAtOnceLoseNone) {
  ComPtr<IMemAllocator> allocator = MakeCommittedAllocator({1, 64, 1, 0});
  ComPtr<IMediaSample> sample = TakeSample(allocator.get());
  ASSERT_NE(sample.get(), nullptr);
  IMediaSample* const shared = sample.get();

  constexpr int kRounds = 2000000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::atomic<int> round{0};
  std::atomic<int> done{0};
  ULONG borrowerSaw = 0;
  std::thread borrower([&] {
    for (int seen = 0;;) {
      int now;
      while ((now = round.load(std::memory_order_acquire)) == seen) Pause();
      if (now < 0) return;
      seen = now;
      borrowerSaw = shared->AddRef();
      done.store(now, std::memory_order_release);
    }
  });
  ULONG holderSaw = 0;
  int lostInRound = 0;
  for (int r = 1; r <= kRounds && !lostInRound && std::chrono::steady_clock::now() < deadline;
       ++r) {
    round.store(r, std::memory_order_release);
    holderSaw = shared->AddRef();
    while (done.load(std::memory_order_acquire) != r) Pause();
    if (holderSaw == borrowerSaw) {
      lostInRound = r;
      shared->Release();  // the one reference the two AddRefs left besides the holder's
    } else {
      shared->Release();
      shared->Release();
    }
  }
  round.store(-1, std::memory_order_release);
  borrower.join();
  EXPECT_EQ(lostInRound, 0) << "both AddRefs reported " << holderSaw;
  EXPECT_EQ(RefCount(shared), 1u);
}

}  // namespace
