// AtomicCount: the one reference-count implementation of the framework.
//
// A 32-bit count changed only by the platform's interlocked increment and decrement, so it is
// safe from any thread without a lock. Load is a plain atomic read and may already include
// other threads' changes.
#pragma once

#include "platform/kernel.h"

class AtomicCount {
 public:
  explicit constexpr AtomicCount(LONG initial) noexcept : value_(initial) {}
  AtomicCount(const AtomicCount&) = delete;
  AtomicCount& operator=(const AtomicCount&) = delete;

  // Both return the value after the change.
  LONG Increment() noexcept { return InterlockedIncrement(&value_); }
  LONG Decrement() noexcept { return InterlockedDecrement(&value_); }
  LONG Load() const noexcept { return __atomic_load_n(&value_, __ATOMIC_ACQUIRE); }
  void Store(LONG value) noexcept { __atomic_store_n(&value_, value, __ATOMIC_RELEASE); }

 private:
  LONG volatile value_;
};

static_assert(sizeof(AtomicCount) == sizeof(LONG));
