// RunConversions: the conversions of one velmora-convert command, on up to `jobs` threads at
// once, a graph each (see Conversion). Each thread enters COM for itself. One failing input
// does not stop the others; its problem goes to the console as it happens. Before any starts,
// an output that is another input of the run, or also the output of an input earlier in the
// list, is refused (exit code 4) without touching it, so one input's output never overwrites
// another input and two conversions never race for one file (names compare by the files they
// lead to).
//
// Once `interruption` holds a signal number, the conversions under way stop (no output and no
// temporary file stay) and those not begun are not started; they all report the
// interruption, which the caller announces once. Conversions that completed stay complete: a
// signal after every output was done leaves the batch a success.
#pragma once

#include <atomic>
#include <vector>

#include "host/conversion.h"
#include "host/progress_console.h"
#include "host/wrapper_maker.h"

struct BatchOutcome {
  // 128 + the signal when a conversion was interrupted; otherwise the exit code of the first
  // request (in the order given) that failed, kConvertDone when none did.
  int exitCode = kConvertDone;
  std::vector<ConversionOutcome> outcomes;  // one for each request, in the order given
};

BatchOutcome RunConversions(const std::vector<ConversionRequest>& requests, unsigned jobs,
                            WrapperMaker* maker, const std::atomic<int>* interruption,
                            ProgressConsole* console);

// Threads the machine offers this process (at least 1).
unsigned AvailableProcessors() noexcept;
