// The stand-in's critical sections: re-entrant on the owning thread, exclusive between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

struct Section {
  Section() { InitializeCriticalSection(&cs); }
  ~Section() { DeleteCriticalSection(&cs); }
  CRITICAL_SECTION cs;
};

TEST(CriticalSection, ReentrantOnOneThreadAndHeldUntilTheLastLeave) {
  Section section;
  EnterCriticalSection(&section.cs);
  EnterCriticalSection(&section.cs);
  EnterCriticalSection(&section.cs);

  std::atomic<int> phase{0};
  int phaseSeen = -1;
  std::latch otherTrying(1);
  std::thread other([&] {
    otherTrying.count_down();
    EnterCriticalSection(&section.cs);
    phaseSeen = phase.load();
    LeaveCriticalSection(&section.cs);
  });
  otherTrying.wait();
  LeaveCriticalSection(&section.cs);
  LeaveCriticalSection(&section.cs);
  phase = 1;
  // Still held once: were the section given up early, the other thread would be let in now.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  phase = 2;
  LeaveCriticalSection(&section.cs);
  other.join();
  EXPECT_EQ(phaseSeen, 2);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  Section section;
  LONGLONG counter = 0;  // plain on purpose: only the section keeps the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section.cs);
        EnterCriticalSection(&section.cs);
        const LONGLONG seen = counter;
        LeaveCriticalSection(&section.cs);
        counter = seen + 1;
        LeaveCriticalSection(&section.cs);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<LONGLONG>(kThreads) * kRounds);
}

}  // namespace
