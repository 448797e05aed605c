#include "tests/support/interlocked_hook.h"

#include <atomic>
#include <utility>

#include "platform/kernel.h"

namespace {

std::atomic<const volatile LONG*> armedCount{nullptr};
std::function<void()> armedHook;  // written before armedCount, read after taking it back

}  // namespace

void AfterNextDecrement(const volatile LONG* count, std::function<void()> hook) {
  armedCount.store(nullptr);
  armedHook = std::move(hook);
  armedCount.store(count);
}

LONG WINAPI InterlockedDecrement(LONG volatile* addend) {
  const LONG result = __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
  const volatile LONG* expected = addend;
  // Only the first decrement of that count takes the hook; the hook's own decrements do not.
  if (armedCount.load() == addend && armedCount.compare_exchange_strong(expected, nullptr)) {
    std::function<void()> hook = std::move(armedHook);
    hook();
  }
  return result;
}
