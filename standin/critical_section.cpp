// Re-entrant critical sections in the platform's record layout.
//
// LockCount is the futex word: 0 free, 1 held, 2 held with possible waiters. OwningThread and
// RecursionCount are written only by the thread that holds the section; OwningThread is read
// by others only to learn that they do not own it.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel.h"

namespace {

// The address of a thread-local object is unique among live threads. Every enter and leave
// asks for it, so it is reached in the initial-exec model: at a fixed offset from the thread
// pointer, without a call into the dynamic loader's thread-local lookup as a shared library's
// thread-locals otherwise need. That model suits a library loaded with the program, as the
// stand-in is (the module and every host program link it); a library loaded later still gets
// a place for so small a thread-local from the loader's reserve.
HANDLE CurrentThreadToken() noexcept {
  static thread_local char token __attribute__((tls_model("initial-exec")));
  return &token;
}

void FutexWait(LONG* word, LONG expected) noexcept {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(LONG* word) noexcept {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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
    // Contended: mark the word as having waiters and sleep until a release hands it over.
    if (state != 2) state = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
    while (state != 0) {
      FutexWait(&cs->LockCount, 2);
      state = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
    }
  }
  __atomic_store_n(&cs->OwningThread, self, __ATOMIC_RELAXED);
  cs->RecursionCount = 1;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section one does not hold is a caller's fault; it changes nothing here.
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != CurrentThreadToken()) return;
  if (--cs->RecursionCount > 0) return;
  __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&cs->LockCount, 0, __ATOMIC_RELEASE) == 2) FutexWakeOne(&cs->LockCount);
}
