// Makes a chosen `new (std::nothrow)` fail, for tests of the paths that report E_OUTOFMEMORY.
// A binary that links failing_new.cpp replaces the global allocation operators with ones on
// malloc that can fail on request; all other allocations behave as usual.
#pragma once

// The nth nothrow allocation from now (1 is the next) returns null; 0 cancels.
void FailNthNothrowNew(int nth);
