// FutexLock and FutexWaitWord: the stand-in's own lock and wait for its short critical
// sections on the streaming path (the memory allocator's pool), where every sample passes
// twice. Uncontended, taking the lock is one compare-and-swap and giving it back one exchange,
// both inline; the kernel is asked only when threads contend or wait.
//
// FutexLock is not re-entrant (the platform's critical sections are, see critical_section.cpp).
// It is a capability for clang's thread-safety analysis (platform/thread_annotations.h), taken
// with MutexLock (standin/mutex.h) like the stand-in's other locks; the annotations cost
// nothing at run time.
//
// FutexWaitWord is the waiting half of a condition variable: a waiter reads Generation()
// under the lock that guards the condition and calls Wait with what it read, which gives the
// lock up while it sleeps and has it again when it returns (held throughout, as far as the
// analysis is concerned); a thread that changes the condition under that lock calls Wake,
// which bumps the generation, so a waiter that had not yet gone to sleep does not sleep at
// all. Wakes may be spurious: a waiter checks its condition again.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "platform/thread_annotations.h"

namespace standin {

// Out of line and out of the way: the callers' uncontended paths keep nothing for them.
[[gnu::cold, gnu::noinline]] inline void FutexWait(std::uint32_t* word,
                                                    std::uint32_t expected) noexcept {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

[[gnu::cold, gnu::noinline]] inline void FutexWake(std::uint32_t* word, int count) noexcept {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

class CAPABILITY("futex lock") FutexLock {
 public:
  FutexLock() noexcept = default;
  FutexLock(const FutexLock&) = delete;
  FutexLock& operator=(const FutexLock&) = delete;

  // Inline wherever they are called, cold paths included: GCC keeps an out-of-line copy for
  // a cold caller and then calls that copy from other paths it predicts unlikely too (the
  // allocator's ReleaseBuffer, which ends in a cold call).
  [[gnu::always_inline]] void Lock() noexcept ACQUIRE() {
    std::uint32_t state = kFree;
    if (__atomic_compare_exchange_n(&word_, &state, kHeld, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      return;
    }
    LockContended(state);
  }

  [[gnu::always_inline]] void Unlock() noexcept RELEASE() {
    if (__atomic_exchange_n(&word_, kFree, __ATOMIC_RELEASE) == kHeldWithWaiters) {
      FutexWake(&word_, 1);
    }
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kHeldWithWaiters = 2;

  // Marks the word as having waiters and sleeps until an unlock hands it over; a thread that
  // takes it this way leaves the mark, so its own unlock wakes the next sleeper (at worst one
  // wake too many, never one too few).
  [[gnu::cold, gnu::noinline]] void LockContended(std::uint32_t state) noexcept {
    if (state != kHeldWithWaiters) {
      state = __atomic_exchange_n(&word_, kHeldWithWaiters, __ATOMIC_ACQUIRE);
    }
    while (state != kFree) {
      FutexWait(&word_, kHeldWithWaiters);
      state = __atomic_exchange_n(&word_, kHeldWithWaiters, __ATOMIC_ACQUIRE);
    }
  }

  std::uint32_t word_ = kFree;  // atomic: through the builtins above only
};

class FutexWaitWord {
 public:
  FutexWaitWord() noexcept = default;
  FutexWaitWord(const FutexWaitWord&) = delete;
  FutexWaitWord& operator=(const FutexWaitWord&) = delete;

  // Read under the lock that guards the waited-for condition.
  std::uint32_t Generation() const noexcept {
    return __atomic_load_n(&generation_, __ATOMIC_RELAXED);
  }
  // Gives `lock` up and sleeps unless a Wake came after Generation was read; takes `lock`
  // again before it returns.
  void Wait(FutexLock* lock, std::uint32_t seen) noexcept REQUIRES(*lock) {
    lock->Unlock();
    FutexWait(&generation_, seen);
    lock->Lock();
  }
  // Called under that lock, after the condition changed: wakes `count` sleepers (at most).
  void Wake(int count) noexcept {
    __atomic_store_n(&generation_, Generation() + 1, __ATOMIC_RELAXED);
    FutexWake(&generation_, count);
  }
  void WakeAll() noexcept { Wake(INT_MAX); }

 private:
  // Atomic: written under the guarding lock, read by the kernel without it.
  std::uint32_t generation_ = 0;
};

}  // namespace standin
