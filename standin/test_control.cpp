// The test-only controls (see test_control.h).
#include "standin/test_control.h"

#include "standin/com_apartment.h"
#include "standin/create_instance.h"
#include "standin/memory_allocator.h"
#include "standin/module_cache.h"
#include "standin/mutex.h"
#include "standin/registry_database.h"
#include "standin/registry_faults.h"
#include "standin/registry_handles.h"
#include "standin/task_memory.h"
#include "standin/test_probes.h"

// These C entry points let tests inject failures, wait for blocked calls and read counts, and they
// hold no state of their own. They pass their arguments to the standin functions that keep the
// countdowns and counters, so a change in behaviour belongs there. Switching the registry file is
// the exception: it takes the database's lock here first.
void StandinTestFailTaskAllocation(LONG nth) { standin::SetTaskAllocationFailure(nth); }

// Set to 1000, this reads 993 after seven allocations, as each takes one off.
LONG StandinTestTaskAllocationCountdown() { return standin::TaskAllocationCountdown(); }

// Resizing a block leaves this count unchanged, even when the block moves.
LONG StandinTestLiveTaskBlocks() { return standin::LiveTaskBlocks(); }

void StandinTestFailCreateInstance(REFCLSID clsid, HRESULT result) {
  standin::SetCreateInstanceFailure(clsid, result);
}

void StandinTestFailCreateInstanceCall(LONG nth, HRESULT result) {
  standin::SetCreateInstanceCallFailure(nth, result);
}

LONG StandinTestCreateInstanceCallCountdown() { return standin::CreateInstanceCallCountdown(); }

void StandinTestFailedCreateInstanceClass(CLSID* clsid) {
  if (clsid) *clsid = standin::FailedCreateInstanceClass();
}

void StandinTestClearFailures() {
  // Zero cancels a pending countdown; the live-block count is not reset.
  standin::SetTaskAllocationFailure(0);
  standin::ClearCreateInstanceFailures();
  standin::ClearRegistryFailures();
}

LONG StandinTestLiveObjects() { return standin::LiveObjects(); }

// This blocks the calling thread, so the GetBuffer calls must come from other threads.
void StandinTestWaitForBlockedGetBuffers(LONG count) { standin::WaitForBlockedGetBuffers(count); }

void StandinTestBeforeNextPoolChange(IMemAllocator* allocator, void (*hook)(void*),
                                      void* context) {
  standin::MemoryAllocator::ArmPoolHook(allocator, hook, context);
}

void StandinTestWithdrawClass(REFCLSID clsid) { standin::WithdrawStandinClass(clsid); }

void StandinTestFailRegistryCall(LONG nth, LONG error) { standin::FailRegistryCall(nth, error); }

LONG StandinTestRegistryCallCountdown() { return standin::RegistryCallCountdown(); }

void StandinTestFailRegistryCallOnKey(LPCSTR keyPath, LONG error) {
  standin::FailRegistryCallOnKey(keyPath, error);
}

// Test-only; should the path fail to be copied, the process ends (bad_alloc escaping a C
// function), which a test run reports plainly.
void StandinTestUseRegistryFile(LPCSTR path) {
  standin::RegistryDatabase& database = standin::RegistryDatabase::Instance();
  standin::MutexLock hold(&database.Lock());
  database.UseFile_Locked(path);
}

LONG StandinTestRegistryWaits() { return standin::RegistryWaits(); }

LONG StandinTestOpenRegistryHandles() { return standin::OpenRegistryHandles(); }

LONG StandinTestLoadedModules() { return standin::LoadedModules(); }

// Counted per thread: ask on the thread being checked.
LONG StandinTestComInitializations() { return standin::ApartmentDepth(); }
