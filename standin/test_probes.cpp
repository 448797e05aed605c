// Counts behind the test controls (see test_probes.h).
#include "standin/test_probes.h"

#include <atomic>

#include "standin/mutex.h"

namespace standin {
namespace {

std::atomic<LONG> liveObjects{0};

Mutex waitsLock;
ConditionVariable waitsChanged;  // notified under waitsLock whenever blockedGetBuffers grows
LONG blockedGetBuffers GUARDED_BY(waitsLock) = 0;

Mutex poolHookLock;
const void* poolHookTarget GUARDED_BY(poolHookLock) = nullptr;
void (*poolHook)(void*) GUARDED_BY(poolHookLock) = nullptr;
void* poolHookContext GUARDED_BY(poolHookLock) = nullptr;

}  // namespace

std::atomic<bool> poolHookArmed{false};

void ArmPoolHook(const void* allocator, void (*hook)(void*), void* context) noexcept {
  MutexLock hold(&poolHookLock);
  poolHookTarget = hook ? allocator : nullptr;
  poolHook = hook;
  poolHookContext = context;
  poolHookArmed.store(hook != nullptr, std::memory_order_relaxed);
}

void RunPoolHook(const void* allocator) noexcept {
  void (*hook)(void*) = nullptr;
  void* context = nullptr;
  {
    // Taken by the first change of the allocator it was armed for, so the hook's own changes
    // of the pool run as usual.
    MutexLock hold(&poolHookLock);
    if (allocator != poolHookTarget) return;
    hook = poolHook;
    context = poolHookContext;
    poolHookTarget = nullptr;
    poolHook = nullptr;
    poolHookArmed.store(false, std::memory_order_relaxed);
  }
  hook(context);
}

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
