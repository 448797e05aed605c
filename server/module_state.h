// The module's own state from process attach to detach, and its entry point's helper.
//
// ModuleHandle is written by ModuleEntry at process attach, before any other call can reach the
// module, and only read after. ServerLockCount changes by atomic operations from any thread.
#pragma once

#include <atomic>

#include "platform/types.h"

// The module's instance handle; registration finds the module's path through it.
extern HINSTANCE ModuleHandle;

// Locks that clients hold on the server through IClassFactory::LockServer. Never below 0: an
// unlock without a lock to give back is ignored (ClassFactory::LockServer says why).
extern std::atomic<LONG> ServerLockCount;

// Calls the `init` of every row of FactoryTable that has one, in table order, with `loading`
// and the row's class identifier. ModuleEntry calls it at process attach and detach.
void InitFactoryEntries(BOOL loading) noexcept;
