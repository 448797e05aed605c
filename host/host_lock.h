// HostMutex, HostLock and HostCondition: the host programs' own lock, for state that belongs
// to no filter (the converter's console), annotated as a capability for clang's thread-safety
// analysis like the framework's CritSection, and a condition to wait on it with a time-out,
// which a critical section cannot give.
//
// HostMutex is not re-entrant. HostLock holds it from its construction to the end of the
// enclosing scope; HostCondition::WaitFor gives it back while it waits and holds it again
// before it returns, so that to the analysis it is held throughout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") HostMutex {
 public:
  HostMutex() = default;
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;

 private:
  friend class HostLock;
  std::mutex mutex_;
};

class [[nodiscard]] SCOPED_CAPABILITY HostLock {
 public:
  explicit HostLock(HostMutex* mutex) ACQUIRE(mutex) : hold_(mutex->mutex_) {}
  ~HostLock() RELEASE() {}
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  friend class HostCondition;
  std::unique_lock<std::mutex> hold_;
};

class HostCondition {
 public:
  void NotifyAll() noexcept { condition_.notify_all(); }
  // Waits until notified or `limit` has passed (or spuriously), with `held` given back
  // meanwhile.
  template <class Rep, class Period>
  void WaitFor(HostLock& held, std::chrono::duration<Rep, Period> limit) {
    condition_.wait_for(held.hold_, limit);
  }

 private:
  std::condition_variable condition_;
};
