// Runs a test's code at the one moment a race needs: right after an interlocked decrement (or
// increment) has changed a count and before the call returns, as another thread could. A binary
// that links interlocked_hook.cpp replaces the platform's InterlockedDecrement and
// InterlockedIncrement with ones that do the same arithmetic and run the hook once; all other
// calls behave as usual.
#pragma once

#include <functional>

#include "platform/types.h"

// The next InterlockedDecrement of *count, on any thread, runs `hook` on that thread after its
// change and before it returns; once. A new call replaces a hook that has not run.
void AfterNextDecrement(const volatile LONG* count, std::function<void()> hook);

// The same for the next InterlockedIncrement of *count.
void AfterNextIncrement(const volatile LONG* count, std::function<void()> hook);

// The next InterlockedDecrement of any count that leaves it at `value` runs `hook` likewise,
// once: for a count a test cannot name, such as one inside a module it loaded. The hook may
// arm itself again; an empty hook takes back one that has not run.
void AfterNextDecrementTo(LONG value, std::function<void()> hook);
