// Test-only controls of the stand-in: inject failures into the platform functions and count
// what is outstanding, so that tests can drive and check every failure path of the module.
// Nothing of the module calls these.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

// The nth task-memory allocation from now (1 is the next; CoTaskMemAlloc and the growing
// CoTaskMemRealloc calls count) returns null. 0 cancels a pending failure.
PLATFORM_API void StandinTestFailTaskAllocation(LONG nth);

// Task-memory blocks allocated and not yet freed, in the whole process.
PLATFORM_API LONG StandinTestLiveTaskBlocks();

// CoCreateInstance for this class answers `result` without creating anything, until cleared.
PLATFORM_API void StandinTestFailCreateInstance(REFCLSID clsid, HRESULT result);

// Clears every injected failure.
PLATFORM_API void StandinTestClearFailures();
