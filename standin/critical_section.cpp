// Re-entrant critical sections in the platform's record layout.
//
// LockCount is the futex word: 0 free, 1 held, 2 held with possible waiters. OwningThread and
// RecursionCount are written only by the thread that holds the section; OwningThread is read
// by others only to learn that they do not own it.
//
// Enter and leave run twice for every sample a filter receives, so their uncontended halves
// touch no stack: the waits and wakes live in functions of their own, out of the way.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel.h"

namespace {

// The thread pointer: the address of the running thread's own control block, which is unique
// among live threads and is read in one instruction (no thread-local lookup, no table of
// offsets), whether the stand-in was loaded with the program or later.
HANDLE CurrentThreadToken() noexcept { return __builtin_thread_pointer(); }

void TakeOwnership(LPCRITICAL_SECTION cs, HANDLE self) noexcept {
  __atomic_store_n(&cs->OwningThread, self, __ATOMIC_RELAXED);
  cs->RecursionCount = 1;
}

// Contended (the word was `state`, not free): marks the word as having waiters, sleeps until a
// release hands it over, then takes the section as the uncontended path does.
[[gnu::noinline, gnu::cold]] void EnterContended(LPCRITICAL_SECTION cs, LONG state) noexcept {
  LONG* const word = &cs->LockCount;
  if (state != 2) state = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
  while (state != 0) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    state = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
  }
  TakeOwnership(cs, CurrentThreadToken());
}

// Given the section rather than its word, so that the leave's exchange addresses the word
// from the section's own pointer.
[[gnu::noinline, gnu::cold]] void WakeOneWaiter(LPCRITICAL_SECTION cs) noexcept {
  syscall(SYS_futex, &cs->LockCount, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { std::memset(cs, 0, sizeof(*cs)); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { std::memset(cs, 0, sizeof(*cs)); }

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE self = CurrentThreadToken();
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == self) {
    ++cs->RecursionCount;
    return;
  }
  LONG state = 0;
  if (!__atomic_compare_exchange_n(&cs->LockCount, &state, 1, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED)) {
    EnterContended(cs, state);
    return;
  }
  TakeOwnership(cs, self);
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section one does not hold is a caller's fault; it changes nothing here.
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != CurrentThreadToken()) return;
  if (--cs->RecursionCount > 0) return;
  __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&cs->LockCount, 0, __ATOMIC_RELEASE) == 2) WakeOneWaiter(cs);
}
