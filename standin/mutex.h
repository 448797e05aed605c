// Mutex, RecursiveMutex, MutexLock and ConditionVariable: the stand-in's locks for everything
// off the streaming path (the allocator's pool has its FutexLock, standin/futex_lock.h).
//
// Each lock is a capability for clang's thread-safety analysis (platform/thread_annotations.h):
// a field that a lock guards says GUARDED_BY, a helper that expects it held says REQUIRES and
// has a _Locked name. A lock is taken with MutexLock, which holds it until the end of the
// enclosing scope (or, where a scope does not fit, with the lock's own Lock and Unlock, which
// the analysis follows too), and never through the standard library's lock holders, which the
// analysis does not see.
//
// RecursiveMutex may be taken again by the thread that holds it. The analysis does not know
// that, so a function takes it once; a callee may take it again.
//
// ConditionVariable waits with its mutex held as far as the analysis is concerned: the wait
// gives the mutex up while it sleeps and has it again when it returns, so the code around it
// reads and writes the guarded fields as under any other hold. Wakes may be spurious: a waiter
// checks its condition again, in a loop of its own (the analysis checks that loop; a predicate
// handed to the standard library's wait would be checked as a function without the lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace standin {

class ConditionVariable;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() noexcept ACQUIRE() { mutex_.lock(); }
  // Takes the lock if it is free, without waiting; true when it did. Not for a thread that
  // holds it already.
  bool TryLock() noexcept TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void Unlock() noexcept RELEASE() { mutex_.unlock(); }

 private:
  friend ConditionVariable;  // waits on mutex_ itself

  std::mutex mutex_;
};

class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() noexcept = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() noexcept ACQUIRE() { mutex_.lock(); }
  void Unlock() noexcept RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex, a RecursiveMutex or a FutexLock from its construction to the end of the
// enclosing scope: `MutexLock hold(&lock_);`.
template <class Lock>
class [[nodiscard]] SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Lock* lock) noexcept ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~MutexLock() RELEASE() { lock_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Lock* const lock_;  // not owned
};

// When a timed wait gives up: a point on the steady clock, or never.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline Never() noexcept { return Deadline(false, Clock::time_point()); }
  static Deadline At(Clock::time_point time) noexcept { return Deadline(true, time); }
  // From now, as the standard library's wait_for counts.
  static Deadline After(std::chrono::milliseconds span) noexcept {
    return At(Clock::now() + span);
  }

 private:
  friend ConditionVariable;

  Deadline(bool limited, Clock::time_point time) noexcept : limited_(limited), time_(time) {}

  bool limited_;
  Clock::time_point time_;
};

class ConditionVariable {
 public:
  ConditionVariable() noexcept = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Sleeps until notified (or woken spuriously), giving `mutex` up meanwhile.
  void Wait(Mutex* mutex) noexcept REQUIRES(*mutex) {
    std::unique_lock<std::mutex> held(mutex->mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();  // the caller's hold goes on
  }
  // As Wait, but no later than `deadline`: false once it has passed.
  bool Wait(Mutex* mutex, const Deadline& deadline) noexcept REQUIRES(*mutex) {
    if (!deadline.limited_) {
      Wait(mutex);
      return true;
    }
    std::unique_lock<std::mutex> held(mutex->mutex_, std::adopt_lock);
    const bool inTime = changed_.wait_until(held, deadline.time_) == std::cv_status::no_timeout;
    held.release();  // the caller's hold goes on
    return inTime;
  }

  void NotifyOne() noexcept { changed_.notify_one(); }
  void NotifyAll() noexcept { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace standin
