// Counts that must be the same after every test as before it (task memory, live objects).
// The shared test main checks each registered probe around every test.
#pragma once

#include "platform/types.h"

using LeakProbe = LONG (*)();

void AddLeakProbe(const char* what, LeakProbe probe);
