#include "tests/support/interlocked_hook.h"

#include <atomic>
#include <utility>

#include "platform/kernel.h"

namespace {

std::atomic<const volatile LONG*> armedCount{nullptr};
std::function<void()> armedHook;  // written before armedCount, read after taking it back
std::atomic<const volatile LONG*> armedIncrementCount{nullptr};
std::function<void()> armedIncrementHook;  // likewise, with armedIncrementCount
std::atomic<bool> armedTo{false};
std::atomic<LONG> armedToValue{0};  // written before armedTo
std::function<void()> armedToHook;  // likewise, written before armedTo, read after taking it back

// Runs the hook armed for `addend` once: only the first call on that count takes it, and the
// hook's own calls do not.
void RunArmed(std::atomic<const volatile LONG*>& armed, std::function<void()>& armedFor,
              LONG volatile* addend) {
  const volatile LONG* expected = addend;
  if (armed.load() == addend && armed.compare_exchange_strong(expected, nullptr)) {
    std::function<void()> hook = std::move(armedFor);
    hook();
  }
}

}  // namespace

void AfterNextDecrement(const volatile LONG* count, std::function<void()> hook) {
  armedCount.store(nullptr);
  armedHook = std::move(hook);
  armedCount.store(count);
}

void AfterNextIncrement(const volatile LONG* count, std::function<void()> hook) {
  armedIncrementCount.store(nullptr);
  armedIncrementHook = std::move(hook);
  armedIncrementCount.store(count);
}

void AfterNextDecrementTo(LONG value, std::function<void()> hook) {
  armedTo.store(false);
  armedToValue = value;
  armedToHook = std::move(hook);
  armedTo.store(static_cast<bool>(armedToHook));
}

LONG WINAPI InterlockedDecrement(LONG volatile* addend) {
  const LONG result = __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
  RunArmed(armedCount, armedHook, addend);
  bool expected = true;
  if (armedTo.load() && result == armedToValue.load() &&
      armedTo.compare_exchange_strong(expected, false)) {
    std::function<void()> hook = std::move(armedToHook);
    hook();
  }
  return result;
}

LONG WINAPI InterlockedIncrement(LONG volatile* addend) {
  const LONG result = __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
  RunArmed(armedIncrementCount, armedIncrementHook, addend);
  return result;
}
