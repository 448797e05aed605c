// Internal to the stand-in: counts that its objects keep for the test controls (live objects
// of the stand-in's own classes, GetBuffer calls waiting for a sample). All thread-safe.
#pragma once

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

}  // namespace standin
