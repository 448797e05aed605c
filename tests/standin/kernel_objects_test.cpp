// Events, semaphores, waits and handles: what each call answers, what a successful wait
// consumes, and the errors of a handle that is not open.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/support/failing_new.h"

namespace {

// Generous: the waits below end long before unless something is broken.
constexpr DWORD kPatience = 10'000;

// Closes the handle when the test leaves, whatever happened.
class Handle {
 public:
  // Takes ownership of the handle, null included. A failed creation can thus be wrapped first and
  // checked through get() afterwards.
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time, which fails, or hits another object if the
  // value has been reused by then.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

TEST(KernelEvent, AnAutoResetEventLetsOneWaitThroughPerSet) {
  // The two FALSE arguments mean automatic reset and initially not set. A timeout of 0 makes each
  // wait a mere poll, so the test never blocks.
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event.get()));
  EXPECT_TRUE(SetEvent(event.get()));  // a set event stays set once, not twice
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelEvent, AManualResetEventStaysSetUntilReset) {
  Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  // The repeated wait shows that the first one did not consume the state. If it had, this wait
  // would never end, as nobody sets the event again.
  EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelEvent, ASetFromAnotherThreadEndsAWait) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  // Either order of the two threads is fine: an event set before the wait begins stays set until a
  // wait consumes it.
  std::thread setter([&] { SetEvent(event.get()); });
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatience), WAIT_OBJECT_0);
  // The thread uses the event through a reference, so it has to end before the handle is closed on
  // leaving the test.
  setter.join();
}

TEST(KernelSemaphore, EachWaitTakesOneFromTheCount) {
  // Starts at 2 with a maximum of 3, so two polls succeed and the third times out at 0. Releasing
  // 3 then fills it exactly to the maximum.
  Handle semaphore(CreateSemaphoreA(nullptr, 2, 3, nullptr));
  ASSERT_NE(semaphore.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);

  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore.get(), 3, &previous));
  EXPECT_EQ(previous, 0);
  // Full: one more would pass the maximum, and the count stays as it was.
  EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // A refused release leaves the output alone. Had it stored the count of that moment, this would
  // be 3.
  EXPECT_EQ(previous, 0);
  // With the count at 3, adding this amount would overflow a LONG, so a plain comparison of the
  // sum with the maximum could be fooled. The three waits that follow show that the count is still
  // 3.
  EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 0x7FFFFFFF, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelSemaphore, RefusesCountsOutsideItsRange) {
  struct Case {
    const char* what;
    LONG initial;
    LONG maximum;
  };
  const Case kCases[] = {
      {"maximum 0", 0, 0},
      {"negative maximum", 0, -1},
      {"negative initial count", -1, 1},
      {"initial count above the maximum", 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Clears the error of the case before, which would otherwise satisfy the check even if this
    // call set none.
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(KernelHandles, CallsOnAHandleThatIsNotOpenOrOfTheWrongKindFail) {
  // Held as a raw handle because the test closes it itself; the Handle class would close it again
  // at the end. The semaphore is created while the event is still open, so it cannot be given the
  // event's value, and the closed value stays unused.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  struct Case {
    const char* what;
    // Answers whether the call succeeded, so that functions with different return types fit one
    // table. The lambdas capture nothing, which lets them convert to a plain function pointer, and
    // they get both handles as arguments.
    bool (*call)(HANDLE closed, HANDLE semaphore);
  };
  const Case kCases[] = {
      {"SetEvent on a closed event", [](HANDLE e, HANDLE) { return SetEvent(e) != FALSE; }},
      {"ResetEvent on a closed event", [](HANDLE e, HANDLE) { return ResetEvent(e) != FALSE; }},
      {"wait on a closed event",
       [](HANDLE e, HANDLE) { return WaitForSingleObject(e, 0) != WAIT_FAILED; }},
      {"CloseHandle twice", [](HANDLE e, HANDLE) { return CloseHandle(e) != FALSE; }},
      {"SetEvent on a semaphore", [](HANDLE, HANDLE s) { return SetEvent(s) != FALSE; }},
      {"ReleaseSemaphore on an event",
       [](HANDLE e, HANDLE) { return ReleaseSemaphore(e, 1, nullptr) != FALSE; }},
      {"wait on null", [](HANDLE, HANDLE) { return WaitForSingleObject(nullptr, 0) != WAIT_FAILED; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.call(event, semaphore.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(KernelHandles, ANamedObjectIsNotProvided) {
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "shared"), nullptr);
}

TEST(KernelHandles, ClosingAHandleDuringAWaitLetsTheWaitFinish) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Counted while the event exists, so the number must stay the same until the waiter lets go and
  // then drop by exactly one.
  const LONG objects = StandinTestLiveObjects();
  // The waiter's own use keeps the object after the handle is closed; the wait then runs out.
  std::thread waiter([event] { EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT); });
  // The handle may only be closed once the waiter is really inside its wait. If it were closed
  // earlier, the wait would find a handle that is not open and fail instead of timing out.
  StandinTestWaitForBlockedKernelWaits(1);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(StandinTestLiveObjects(), objects);  // still waited on
  waiter.join();
  EXPECT_EQ(StandinTestLiveObjects(), objects - 1);
}

TEST(KernelHandles, OutOfMemoryGivesNoHandle) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  const LONG objects = StandinTestLiveObjects();
  // Armed again before the second creation, so that each kind of object meets its own failed
  // allocation. The final count shows that neither attempt left an object behind.
  FailNthNothrowNew(1);
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  FailNthNothrowNew(1);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, nullptr), nullptr);
  EXPECT_EQ(StandinTestLiveObjects(), objects);
}

}  // namespace
