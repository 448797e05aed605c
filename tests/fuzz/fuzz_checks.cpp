/*
 * Turns a failed check into a message on stderr and an abort, and compares a shared list of
 * counters before and after an input. NothingLeftAlive matches its two readings by position in
 * that list, so a probe registered between them would be compared with zero.
 */
#include "tests/fuzz/fuzz_checks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "standin/test_control.h"
#include "tests/support/leak_probes.h"

void FuzzFailure(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

void FuzzFailure(const char* file, int line, const char* what, std::int64_t actual,
                 std::int64_t expected) {
  // Negative values print sign-extended to 64 bits: E_FAIL shows as 0xffffffff80004005.
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s (0x%" PRIx64 " against 0x%" PRIx64 ")\n", file,
               line, what, static_cast<std::uint64_t>(actual),
               static_cast<std::uint64_t>(expected));
  std::abort();
}

namespace {

struct Probe {
  const char* what;
  LeakProbe count;
};

// Registered before the first input: by static initialisers (the live-objects probe) and by
// the first NothingLeftAlive (the stand-in's counts).
std::vector<Probe>& Probes() {
  // A function-local static exists from its first use, so static initialisers of other source
  // files can register whatever order they run in.
  static std::vector<Probe> probes;
  return probes;
}

void AddStandinProbes() {
  // The initialiser runs once per process, so later inputs do not register the same probes again.
  static const bool added = [] {
    AddLeakProbe("task-memory blocks", [] { return StandinTestLiveTaskBlocks(); });
    AddLeakProbe("stand-in objects", [] { return StandinTestLiveObjects(); });
    AddLeakProbe("registry handles", [] { return StandinTestOpenRegistryHandles(); });
    return true;
  }();
  (void)added;
}

}  // namespace

void AddLeakProbe(const char* what, LeakProbe probe) {
  // Keeps each index within atStart_: with eight places, a ninth registration aborts.
  if (Probes().size() >= NothingLeftAlive::kMostProbes) {
    FuzzFailure(__FILE__, __LINE__, "too many leak probes");
  }
  Probes().push_back({what, probe});
}

NothingLeftAlive::NothingLeftAlive() noexcept {
  AddStandinProbes();
  StandinTestClearFailures();
  for (std::size_t i = 0; i < Probes().size(); ++i) atStart_[i] = Probes()[i].count();
}

NothingLeftAlive::~NothingLeftAlive() {
  StandinTestClearFailures();
  for (std::size_t i = 0; i < Probes().size(); ++i) {
    const LONG now = Probes()[i].count();
    if (now != atStart_[i]) {
      std::fprintf(stderr, "%s outstanding after the input: %ld, %ld before\n", Probes()[i].what,
                   static_cast<long>(now), static_cast<long>(atStart_[i]));
      FuzzFailure(__FILE__, __LINE__, "nothing left alive");
    }
  }
}
