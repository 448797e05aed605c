// Runs a test's code at the one moment a race needs: right after an interlocked decrement has
// changed a count and before the decrementing call returns, as another thread could. A binary
// that links interlocked_hook.cpp replaces the platform's InterlockedDecrement with one that
// does the same arithmetic and runs the hook once; all other decrements behave as usual.
#pragma once

#include <functional>

#include "platform/types.h"

// The next InterlockedDecrement of *count, on any thread, runs `hook` on that thread after its
// change and before it returns; once. A new call replaces a hook that has not run.
void AfterNextDecrement(const volatile LONG* count, std::function<void()> hook);
