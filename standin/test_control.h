// Test-only controls of the stand-in: inject failures into the platform functions and count
// what is outstanding, so that tests can drive and check every failure path of the module.
// Nothing of the module calls these.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

// The nth task-memory allocation from now (1 is the next; CoTaskMemAlloc and every
// CoTaskMemRealloc that does not free count) returns null. 0 cancels a pending failure.
PLATFORM_API void StandinTestFailTaskAllocation(LONG nth);

// Task-memory blocks allocated and not yet freed, in the whole process.
PLATFORM_API LONG StandinTestLiveTaskBlocks();

// CoCreateInstance for this class answers `result` without creating anything, until cleared.
PLATFORM_API void StandinTestFailCreateInstance(REFCLSID clsid, HRESULT result);

// Clears every injected failure: the task-memory one and those of CoCreateInstance.
PLATFORM_API void StandinTestClearFailures();

// Objects of the stand-in's own classes (those CoCreateInstance serves from its table) that
// are alive in the whole process. A pool's samples live and die with their allocator.
PLATFORM_API LONG StandinTestLiveObjects();

// Returns once at least `count` GetBuffer calls, in the whole process, are blocked waiting
// for a sample to come back to an allocator whose samples are all out. A blocked call holds
// its allocator's lock until it waits, so whatever the caller does next to that allocator
// happens after the wait began.
PLATFORM_API void StandinTestWaitForBlockedGetBuffers(LONG count);

// Returns once at least `count` WaitForSingleObject calls, in the whole process, are blocked
// on an event or semaphore that was not ready. A blocked call holds its object's lock until it
// waits, so whatever the caller does next to that object happens after the wait began.
PLATFORM_API void StandinTestWaitForBlockedKernelWaits(LONG count);
