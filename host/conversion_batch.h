// RunConversions: the conversions of one velmora-convert command, on up to `jobs` threads at
// once, a graph each (see Conversion). Each thread enters COM for itself. One failing input
// does not stop the others; its problem goes to the console as it happens. An output that is
// also the output of an input earlier in the list is refused (exit code 4) without touching
// it, so two conversions never race for one file.
//
// Once `interruption` holds a signal number, the conversions under way stop (no output and no
// temporary file stay) and those not begun are not started; they all report the
// interruption, which the caller announces once.
#pragma once

#include <atomic>
#include <vector>

#include "host/conversion.h"
#include "host/progress_console.h"
#include "host/wrapper_maker.h"

struct BatchOutcome {
  // 128 + the signal after an interruption; otherwise the exit code of the first request (in
  // the order given) that failed, kConvertDone when none did.
  int exitCode = kConvertDone;
  std::vector<ConversionOutcome> outcomes;  // one for each request, in the order given
};

BatchOutcome RunConversions(const std::vector<ConversionRequest>& requests, unsigned jobs,
                            WrapperMaker* maker, const std::atomic<int>* interruption,
                            ProgressConsole* console);

// Threads the machine offers this process (at least 1).
unsigned AvailableProcessors() noexcept;
