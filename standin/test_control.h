// Test-only controls of the stand-in: inject failures into the platform functions and count
// what is outstanding, so that tests can drive and check every failure path of the module.
// Nothing of the module calls these.
#pragma once

#include "platform/kernel.h"
#include "platform/sample_interfaces.h"
#include "platform/types.h"

// The nth task-memory allocation from now (1 is the next; CoTaskMemAlloc and every
// CoTaskMemRealloc that does not free count) returns null. 0 cancels a pending failure.
PLATFORM_API void StandinTestFailTaskAllocation(LONG nth);

// What is left of that countdown: 0 once the chosen allocation has failed (or with none set).
// A test that sets a countdown beyond anything it allocates learns from this how many
// allocations it made.
PLATFORM_API LONG StandinTestTaskAllocationCountdown();

// Task-memory blocks allocated and not yet freed, in the whole process.
PLATFORM_API LONG StandinTestLiveTaskBlocks();

// CoCreateInstance for this class answers `result` without creating anything, until cleared;
// so do CoGetClassObject and the CreateInstance of a class factory it handed out.
PLATFORM_API void StandinTestFailCreateInstance(REFCLSID clsid, HRESULT result);

// The nth CoCreateInstance call from now (1 is the next), whatever its class, answers
// `result` without creating anything; 0 cancels. Counted first, before any failure set for a
// class and before the class is looked up.
PLATFORM_API void StandinTestFailCreateInstanceCall(LONG nth, HRESULT result);
// What is left of that countdown: 0 once the chosen call has failed (or with none set).
PLATFORM_API LONG StandinTestCreateInstanceCallCountdown();
// The class of the call that countdown failed; GUID_NULL while none has.
PLATFORM_API void StandinTestFailedCreateInstanceClass(CLSID* clsid);

// Clears every injected failure: the task-memory one, those of CoCreateInstance, the
// withdrawn classes and the registry's.
PLATFORM_API void StandinTestClearFailures();

// Objects of the stand-in's own classes (those CoCreateInstance serves from its table) that
// are alive in the whole process. A pool's samples live and die with their allocator.
PLATFORM_API LONG StandinTestLiveObjects();

// Returns once at least `count` GetBuffer calls, in the whole process, are blocked waiting
// for a sample to come back to an allocator whose samples are all out. A blocked call holds
// its allocator's lock until it waits, so whatever the caller does next to that allocator
// happens after the wait began.
PLATFORM_API void StandinTestWaitForBlockedGetBuffers(LONG count);

// Runs hook(context) once, on the thread that makes it, at the next change of this
// allocator's pool (an allocator that CoCreateInstance made for CLSID_MemoryAllocator) that a GetBuffer (lending a sample without waiting) or a sample's last
// Release (giving it back) makes without taking the allocator's lock: after the change has
// read the pool's state and before it tries to write the new one, the moment at which another
// thread could change the pool under it. The hook may call the allocator and its samples (it
// holds no lock of theirs); their changes do not run the hook again. A new call replaces a
// hook that has not run; a null hook cancels it.
PLATFORM_API void StandinTestBeforeNextPoolChange(IMemAllocator* allocator, void (*hook)(void*),
                                                  void* context);

// Returns once at least `count` WaitForSingleObject calls, in the whole process, are blocked
// on an event or semaphore that was not ready. A blocked call holds its object's lock until it
// waits, so whatever the caller does next to that object happens after the wait began.
PLATFORM_API void StandinTestWaitForBlockedKernelWaits(LONG count);
// --- Registry, COM activation and the filter mappers.

// CoCreateInstance passes over the stand-in's own row for this class (CLSID_FilterMapper2 or
// CLSID_FilterMapper, for instance) and so fails as for an unregistered class, until cleared.
PLATFORM_API void StandinTestWithdrawClass(REFCLSID clsid);

// The nth registry call from now (1 is the next) fails with the Win32 error `error`, before
// it changes anything; 0 cancels. A call is one Reg...A function (RegCloseKey aside), one
// filter mapper method, or one class lookup of CoCreateInstance, counted once its argument
// and handle checks have passed.
PLATFORM_API void StandinTestFailRegistryCall(LONG nth, LONG error);
// What is left of that countdown: 0 once the chosen call has failed (or with none set).
PLATFORM_API LONG StandinTestRegistryCallCountdown();
// The next registry call that addresses the key with this full path, for instance
// "HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32" (no trailing backslash; ASCII case does
// not matter), fails with `error`. Several may be pending; each fires once. A call addresses
// the key it opens, creates, deletes or reads or writes a value of; a mapper method each key
// of its entry that it touches.
PLATFORM_API void StandinTestFailRegistryCallOnKey(LPCSTR keyPath, LONG error);

// Points the registry at this file (null: back to the environment's choice, see
// standin/registry_database.h). Closes the current one; handles opened before answer
// ERROR_INVALID_HANDLE from then on (closing them still succeeds).
PLATFORM_API void StandinTestUseRegistryFile(LPCSTR path);

// How many times a registry call of this process has had to wait for another connection's
// transaction on the file (counted when each wait begins). A test that holds a transaction of
// its own on the file sees from this that a call is waiting for it.
PLATFORM_API LONG StandinTestRegistryWaits();

// Registry handles opened and not yet closed, in the whole process.
PLATFORM_API LONG StandinTestOpenRegistryHandles();

// Modules that CoCreateInstance loaded and CoFreeUnusedLibraries has not yet unloaded.
PLATFORM_API LONG StandinTestLoadedModules();

// How many of the calling thread's CoInitialize/CoInitializeEx successes are not yet balanced
// by CoUninitialize.
PLATFORM_API LONG StandinTestComInitializations();
