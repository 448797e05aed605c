// What every fuzz target checks besides the sanitizers: an oracle that fails the input (an
// abort, which libFuzzer reports as a crash and saves the input for), and nothing of the
// stand-in left alive after an input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// Prints where and what, with both values when given, then aborts.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* what);
[[noreturn]] void FuzzFailure(const char* file, int line, const char* what, std::int64_t actual,
                              std::int64_t expected);

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : FuzzFailure(__FILE__, __LINE__, #condition))
// For integers and HRESULTs: prints both in hexadecimal when they differ.
#define FUZZ_CHECK_EQ(actual, expected)                                     \
  (static_cast<std::int64_t>(actual) == static_cast<std::int64_t>(expected) \
       ? static_cast<void>(0)                                               \
       : FuzzFailure(__FILE__, __LINE__, #actual " == " #expected,          \
                     static_cast<std::int64_t>(actual), static_cast<std::int64_t>(expected)))

// Counts what an input may not leave behind when it made it: task-memory blocks, objects of
// the stand-in's own classes, registry handles, and whatever else a binary registers with
// AddLeakProbe (tests/support/leak_probes.h; the live-objects probe registers the module's
// live-object count), taken at construction and compared at destruction (a difference fails
// the input). Also clears the stand-in's injected failures both times, so no input sees
// another's.
class NothingLeftAlive {
 public:
  NothingLeftAlive() noexcept;
  ~NothingLeftAlive();
  NothingLeftAlive(const NothingLeftAlive&) = delete;
  NothingLeftAlive& operator=(const NothingLeftAlive&) = delete;

  static constexpr std::size_t kMostProbes = 8;

 private:
  LONG atStart_[kMostProbes] = {};
};
