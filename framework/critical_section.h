// CritSection and ScopedLock: the only locks of the framework.
//
// CritSection is the platform's re-entrant critical section, set up with its owner and torn
// down with it: a thread that holds it may take it again. ScopedLock holds one from its
// construction to the end of the enclosing scope and gives it back on every way out.
//
// Both are capabilities for clang's thread-safety analysis (platform/thread_annotations.h):
// a field that a lock guards says GUARDED_BY, a helper that expects it held says REQUIRES.
// The analysis does not know that the lock is re-entrant, so a function takes a lock once;
// a callee may take it again.
#pragma once

#include "platform/thread_annotations.h"
#include "platform/kernel.h"

class CAPABILITY("critical section") CritSection {
 public:
  CritSection() noexcept { InitializeCriticalSection(&section_); }
  ~CritSection() { DeleteCriticalSection(&section_); }
  CritSection(const CritSection&) = delete;
  CritSection& operator=(const CritSection&) = delete;

  void Lock() noexcept ACQUIRE() { EnterCriticalSection(&section_); }
  void Unlock() noexcept RELEASE() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class [[nodiscard]] SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(CritSection* lock) noexcept ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~ScopedLock() RELEASE() { lock_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CritSection* const lock_;  // not owned
};
