// CritSection and ScopedLock: the only locks of the framework.
//
// CritSection is the platform's re-entrant critical section, set up with its owner and torn
// down with it: a thread that holds it may take it again. ScopedLock holds one from its
// construction to the end of the enclosing scope and gives it back on every way out.
#pragma once

#include "platform/kernel.h"

class CritSection {
 public:
  CritSection() noexcept { InitializeCriticalSection(&section_); }
  ~CritSection() { DeleteCriticalSection(&section_); }
  CritSection(const CritSection&) = delete;
  CritSection& operator=(const CritSection&) = delete;

  void Lock() noexcept { EnterCriticalSection(&section_); }
  void Unlock() noexcept { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(CritSection* lock) noexcept : lock_(lock) { lock_->Lock(); }
  ~ScopedLock() { lock_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CritSection* lock_;  // not owned
};
