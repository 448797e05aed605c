// Counts behind the test controls (see test_probes.h).
#include "standin/test_probes.h"

#include <atomic>

#include "standin/mutex.h"

namespace standin {
namespace {

// Keeps two counts under different synchronisation. Live objects sit in a relaxed atomic, which
// keeps the number exact but orders no other memory. Blocked waits sit under a mutex paired with a
// condition variable, so that a thread can sleep until enough calls are waiting.
std::atomic<LONG> liveObjects{0};

Mutex waitsLock;
ConditionVariable waitsChanged;  // notified under waitsLock whenever blockedGetBuffers grows
LONG blockedGetBuffers GUARDED_BY(waitsLock) = 0;

}  // namespace

void ObjectCreated() noexcept { liveObjects.fetch_add(1, std::memory_order_relaxed); }

void ObjectDestroyed() noexcept { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

LONG LiveObjects() noexcept { return liveObjects.load(std::memory_order_relaxed); }

void GetBufferWaitBegins() noexcept {
  MutexLock hold(&waitsLock);
  ++blockedGetBuffers;
  waitsChanged.NotifyAll();
}

void GetBufferWaitEnds() noexcept {
  MutexLock hold(&waitsLock);
  --blockedGetBuffers;
}

void WaitForBlockedGetBuffers(LONG count) noexcept {
  MutexLock hold(&waitsLock);
  while (blockedGetBuffers < count) waitsChanged.Wait(&waitsLock);
}

}  // namespace standin
