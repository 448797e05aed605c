/*
 * Counts down nothrow allocations in one atomic counter and returns null for the one that takes it
 * from 1 to 0. Depending on the build, the counter is consulted by link-time wrappers around the
 * nothrow operators or by a complete set of global operators built on malloc and free. Throwing
 * allocations leave the counter alone.
 */
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Zero means no failure is pending. All threads share it, so a nothrow allocation on any thread
// uses up a step.
std::atomic<int> countdown{0};

bool ThisOneFails() noexcept {
  int n = countdown.load();
  while (n > 0) {
    // A failed exchange reloads n, so the loop retries with the current value and only one thread
    // can take the step from 1 to 0. Set to 3, the callers see 3, 2 and 1, and the last one fails.
    if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

}  // namespace

void FailNthNothrowNew(int nth) { countdown.store(nth > 0 ? nth : 0); }

int NothrowNewCountdown() { return countdown.load(); }

#if defined(VELMORA_WRAP_NOTHROW_NEW)

bool NothrowNewFailuresReachSharedLibraries() { return false; }

// The link sends this binary's calls of the nothrow forms here (--wrap); the __real_ names are
// the sanitizer runtime's own operators, which keep every other allocation.
static_assert(sizeof(std::size_t) == 8, "the wrapped names are those of x86-64");
extern "C" void* __real__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept;
extern "C" void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept;

extern "C" void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  return ThisOneFails() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}
extern "C" void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  return ThisOneFails() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

#else

bool NothrowNewFailuresReachSharedLibraries() { return true; }

namespace {

// malloc(0) may return null, which would look like a failed allocation, so an empty request takes
// one byte.
void* Allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

// Every form is replaced together, so that each block is freed by the allocator that made it.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ThisOneFails() ? nullptr : Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ThisOneFails() ? nullptr : Allocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#endif
