// Makes a chosen `new (std::nothrow)` fail, for tests of the paths that report E_OUTOFMEMORY.
// A binary that links failing_new.cpp replaces the global allocation operators with ones on
// malloc that can fail on request; all other allocations behave as usual.
#pragma once

// The nth nothrow allocation from now (1 is the next) returns null; 0 cancels.
void FailNthNothrowNew(int nth);
// What is left of that countdown: 0 once the chosen allocation has failed (or with none set).
// A test that sets a countdown beyond anything it allocates learns from this how many nothrow
// allocations it made.
int NothrowNewCountdown();

// Whether a failure set with FailNthNothrowNew also reaches allocations made inside the shared
// libraries the binary loads (the stand-in). It does wherever this binary replaces the global
// operators; under ThreadSanitizer, whose runtime keeps its own, only this binary's own calls are
// counted, so a test of the stand-in's out-of-memory paths skips itself there.
bool NothrowNewFailuresReachSharedLibraries();

#define SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN()                                 \
  do {                                                                                        \
    if (!NothrowNewFailuresReachSharedLibraries())                                            \
      GTEST_SKIP() << "a failing new cannot reach the stand-in in this build";                \
  } while (false)
