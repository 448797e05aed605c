// Internal to the stand-in: counts that its objects keep for the test controls (live objects
// of the stand-in's own classes, GetBuffer calls waiting for a sample). All thread-safe.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace standin {

void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;
LONG LiveObjects() noexcept;

// A GetBuffer call brackets each wait for a returned sample with these two, holding its
// allocator's lock; they take only a lock of their own, never an allocator's.
void GetBufferWaitBegins() noexcept;
void GetBufferWaitEnds() noexcept;
// Returns once at least `count` GetBuffer calls are waiting.
void WaitForBlockedGetBuffers(LONG count) noexcept;

// The hook of StandinTestBeforeNextPoolChange. An allocator's lending and return ask
// PoolHookArmed before each compare-and-swap of the pool's state that they make without a
// lock (one load, not taken on the streaming path), and call RunPoolHook only when it is.
// Hidden: read where it is defined, not through the library's symbol table.
[[gnu::visibility("hidden")]] extern std::atomic<bool> poolHookArmed;
inline bool PoolHookArmed() noexcept { return poolHookArmed.load(std::memory_order_relaxed); }
// Runs the hook, once, when `allocator` is the one it was armed for.
[[gnu::cold, gnu::noinline]] void RunPoolHook(const void* allocator) noexcept;
void ArmPoolHook(const void* allocator, void (*hook)(void*), void* context) noexcept;

}  // namespace standin
