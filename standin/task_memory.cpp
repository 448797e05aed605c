// The COM task allocator: malloc underneath, with a count of live blocks and an injectable
// failure for tests.
#include "standin/task_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "platform/com_runtime.h"

namespace standin {
namespace {

std::atomic<LONG> liveBlocks{0};
// 0: no failure pending; n > 0: the nth allocation from now fails.
std::atomic<LONG> failureCountdown{0};

// Counts this allocation down; true for the one chosen to fail.
bool ThisAllocationFails() noexcept {
  LONG n = failureCountdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (failureCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

}  // namespace

void SetTaskAllocationFailure(LONG nth) noexcept {
  failureCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

LONG TaskAllocationCountdown() noexcept {
  return failureCountdown.load(std::memory_order_relaxed);
}

LONG LiveTaskBlocks() noexcept { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace standin

namespace {

// No block can be larger than the address space's half: such a size is refused here with
// null, as the platform's allocator refuses it, before the C library (or a sanitizer's
// allocator, which would stop the process) sees it.
bool Impossible(SIZE_T cb) noexcept {
  return cb > static_cast<SIZE_T>(std::numeric_limits<std::ptrdiff_t>::max());
}

}  // namespace

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
  if (Impossible(cb) || standin::ThisAllocationFails()) return nullptr;
  // A zero-byte request still yields a block of its own, to be freed like any other.
  void* block = std::malloc(cb != 0 ? cb : 1);
  if (block) standin::liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  if (Impossible(cb) || standin::ThisAllocationFails()) return nullptr;
  // On failure the old block stays valid and counted.
  return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  standin::liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(pv);
}
