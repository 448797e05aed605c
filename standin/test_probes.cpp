// Counts behind the test controls (see test_probes.h).
#include "standin/test_probes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace standin {
namespace {

// Keeps two counts under different synchronisation. Live objects sit in a relaxed atomic, which
// keeps the number exact but orders no other memory. Blocked waits sit under a mutex paired with a
// condition variable, so that a thread can sleep until enough calls are waiting.
std::atomic<LONG> liveObjects{0};

std::mutex waitsLock;
std::condition_variable waitsChanged;  // notified under waitsLock whenever blockedGetBuffers grows
LONG blockedGetBuffers = 0;            // guarded by waitsLock

}  // namespace

void ObjectCreated() noexcept { liveObjects.fetch_add(1, std::memory_order_relaxed); }

void ObjectDestroyed() noexcept { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

LONG LiveObjects() noexcept { return liveObjects.load(std::memory_order_relaxed); }

void GetBufferWaitBegins() noexcept {
  std::lock_guard<std::mutex> hold(waitsLock);
  ++blockedGetBuffers;
  waitsChanged.notify_all();
}

void GetBufferWaitEnds() noexcept {
  std::lock_guard<std::mutex> hold(waitsLock);
  // No notification here: a waiter needs the count to reach a minimum, which a decrease cannot
  // bring about.
  --blockedGetBuffers;
}

void WaitForBlockedGetBuffers(LONG count) noexcept {
  std::unique_lock<std::mutex> hold(waitsLock);
  waitsChanged.wait(hold, [count] { return blockedGetBuffers >= count; });
}

}  // namespace standin
