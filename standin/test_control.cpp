// The test-only controls (see test_control.h).
#include "standin/test_control.h"

#include "standin/task_memory.h"

void StandinTestFailTaskAllocation(LONG nth) { standin::SetTaskAllocationFailure(nth); }

LONG StandinTestLiveTaskBlocks() { return standin::LiveTaskBlocks(); }

void StandinTestClearFailures() { standin::SetTaskAllocationFailure(0); }
