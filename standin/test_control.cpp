// The test-only controls (see test_control.h).
#include "standin/test_control.h"

#include "standin/create_instance.h"
#include "standin/task_memory.h"
#include "standin/test_probes.h"

void StandinTestFailTaskAllocation(LONG nth) { standin::SetTaskAllocationFailure(nth); }

LONG StandinTestLiveTaskBlocks() { return standin::LiveTaskBlocks(); }

void StandinTestFailCreateInstance(REFCLSID clsid, HRESULT result) {
  standin::SetCreateInstanceFailure(clsid, result);
}

void StandinTestClearFailures() {
  standin::SetTaskAllocationFailure(0);
  standin::ClearCreateInstanceFailures();
}

LONG StandinTestLiveObjects() { return standin::LiveObjects(); }

void StandinTestWaitForBlockedGetBuffers(LONG count) { standin::WaitForBlockedGetBuffers(count); }
