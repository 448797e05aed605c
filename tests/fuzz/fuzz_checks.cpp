#include "tests/fuzz/fuzz_checks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "standin/test_control.h"

void FuzzFailure(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

void FuzzFailure(const char* file, int line, const char* what, std::int64_t actual,
                 std::int64_t expected) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s (0x%" PRIx64 " against 0x%" PRIx64 ")\n",
               file, line, what, static_cast<std::uint64_t>(actual),
               static_cast<std::uint64_t>(expected));
  std::abort();
}

NothingLeftAlive::NothingLeftAlive() noexcept
    : taskBlocks_(StandinTestLiveTaskBlocks()),
      objects_(StandinTestLiveObjects()),
      registryHandles_(StandinTestOpenRegistryHandles()) {
  StandinTestClearFailures();
}

NothingLeftAlive::~NothingLeftAlive() {
  StandinTestClearFailures();
  FUZZ_CHECK_EQ(StandinTestLiveTaskBlocks(), taskBlocks_);
  FUZZ_CHECK_EQ(StandinTestLiveObjects(), objects_);
  FUZZ_CHECK_EQ(StandinTestOpenRegistryHandles(), registryHandles_);
}
