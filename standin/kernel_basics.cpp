// Interlocked arithmetic and the per-thread last error.
#include "platform/kernel.h"

namespace {
// Starts at 0 in each new thread.
thread_local DWORD lastError = 0;
}  // namespace

LONG WINAPI InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* addend) {
  // Returns the value after subtracting: when two threads each decrement 2, one gets 1 and the
  // other 0.
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD code) { lastError = code; }
