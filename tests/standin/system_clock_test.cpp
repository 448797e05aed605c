// The system reference clock: its time, one-shot and periodic advice, cancelling advice, and
// the refusals. Timing is never asserted: waits have generous bounds, and what is checked is
// order and counts (a request due later fires after one due earlier, so once the later one has
// fired, an earlier one that was not cancelled has fired too).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/filter_interfaces.h"
#include "platform/guids.h"
#include "platform/kernel.h"
#include "standin/test_control.h"
#include "tests/support/failing_new.h"

namespace {

constexpr DWORD kPatience = 10'000;                  // ms; never reached unless broken
constexpr REFERENCE_TIME kMillisecond = 10'000;      // in 100-ns units
// 10'000 * 3'600'000 is 36'000'000'000 units, too large for 32 bits; the product is computed in 64
// because kMillisecond is a REFERENCE_TIME.
constexpr REFERENCE_TIME kHour = kMillisecond * 3'600'000;

// Owns one kernel handle and closes it at the end of the scope. Copying is deleted because two
// owners would close the same handle twice. event() and semaphore() give the same handle in the
// types the clock's methods take, and ownership stays here.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HEVENT event() const { return reinterpret_cast<HEVENT>(handle_); }
  HSEMAPHORE semaphore() const { return reinterpret_cast<HSEMAPHORE>(handle_); }

 private:
  HANDLE handle_;
};

// Auto-reset and initially unset: a successful wait consumes the signal, and a wait with timeout 0
// tells whether the event is set at that moment.
HANDLE NewEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

// The threads of this process, as the kernel counts them.
int ThreadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class SystemClockTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use clock without checking
  // it for null.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, clock.put_void()),
              S_OK);
  }
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    EXPECT_EQ(clock->GetTime(&now), S_OK);
    return now;
  }

  ComPtr<IReferenceClock> clock;
};

TEST_F(SystemClockTest, TimeNeverGoesBack) {
  REFERENCE_TIME previous = Now();
  for (int i = 0; i < 1000; ++i) {
    const REFERENCE_TIME now = Now();
    // Equal readings are allowed, since two calls can fall within the same 100-ns unit.
    ASSERT_GE(now, previous);
    previous = now;
  }
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST_F(SystemClockTest, AdviseTimeSetsTheEventOnceTheTimeComes) {
  Handle event(NewEvent());
  DWORD_PTR cookie = 0;
  // The due time is the sum of the first two arguments: here the current time plus 50'000 units,
  // which is 5 ms ahead.
  ASSERT_EQ(clock->AdviseTime(Now(), 5 * kMillisecond, event.event(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatience), WAIT_OBJECT_0);
  // A one-shot request is done once it fired.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
}

TEST_F(SystemClockTest, ATimeAlreadyPastFiresAtOnce) {
  Handle event(NewEvent());
  DWORD_PTR cookie = 0;
  // 0 + 0 is the earliest time that can be requested, as negative values are refused (see
  // RefusesWhatItCannotAdvise).
  ASSERT_EQ(clock->AdviseTime(0, 0, event.event(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatience), WAIT_OBJECT_0);
}

TEST_F(SystemClockTest, RequestsFireInTheOrderOfTheirTimes) {
  Handle early(NewEvent());
  Handle late(NewEvent());
  // Both requests share this one reading, so their due times lie exactly 20 ms apart however long
  // the calls between them take.
  const REFERENCE_TIME now = Now();
  DWORD_PTR earlyCookie = 0;
  DWORD_PTR lateCookie = 0;
  // Given late first, so that the order of the list is not the order of firing.
  ASSERT_EQ(clock->AdviseTime(now, 40 * kMillisecond, late.event(), &lateCookie), S_OK);
  ASSERT_EQ(clock->AdviseTime(now, 20 * kMillisecond, early.event(), &earlyCookie), S_OK);
  EXPECT_NE(earlyCookie, lateCookie);
  ASSERT_EQ(WaitForSingleObject(late.get(), kPatience), WAIT_OBJECT_0);
  // Timeout 0 is the point of the check: early must already be set when late wakes the test, and a
  // longer wait would also accept the wrong order.
  EXPECT_EQ(WaitForSingleObject(early.get(), 0), WAIT_OBJECT_0);
}

TEST_F(SystemClockTest, UnadviseCancelsARequestThatWouldHaveFired) {
  Handle cancelled(NewEvent());
  Handle witness(NewEvent());
  const REFERENCE_TIME now = Now();
  DWORD_PTR cookie = 0;
  DWORD_PTR witnessCookie = 0;
  // Far enough ahead that Unadvise comes first even on a busy machine.
  ASSERT_EQ(clock->AdviseTime(now, 300 * kMillisecond, cancelled.event(), &cookie), S_OK);
  ASSERT_EQ(clock->AdviseTime(now, 350 * kMillisecond, witness.event(), &witnessCookie), S_OK);
  // The first call removes the pending request and says S_OK; the second finds nothing under that
  // cookie and says S_FALSE, the same answer as for a one-shot request that has fired.
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  // The witness is due 50 ms after the cancelled request, so once it has fired, an unset event
  // means the cancellation held and not that the test looked too early.
  ASSERT_EQ(WaitForSingleObject(witness.get(), kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(cancelled.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SystemClockTest, AdvisePeriodicReleasesTheSemaphoreEveryPeriodUntilCancelled) {
  // Starts at 0 with a maximum of 1, so ticks that come while nobody waits cannot pile up. That is
  // why a single wait with timeout 0 after Unadvise is enough to drain it; with a higher maximum,
  // leftover ticks would look like releases after the cancellation.
  Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(Now(), 2 * kMillisecond, semaphore.semaphore(), &cookie), S_OK);
  for (int tick = 0; tick < 3; ++tick) {
    SCOPED_TRACE(tick);
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), kPatience), WAIT_OBJECT_0);
  }
  ASSERT_EQ(clock->Unadvise(cookie), S_OK);
  // A release may have come between the last wait and Unadvise; none comes after it, which a
  // request due several periods later proves when it fires.
  WaitForSingleObject(semaphore.get(), 0);
  Handle witness(NewEvent());
  DWORD_PTR witnessCookie = 0;
  // 10 ms covers five periods of 2 ms, so a periodic request still alive would have released the
  // semaphore before the witness fires.
  ASSERT_EQ(clock->AdviseTime(Now(), 10 * kMillisecond, witness.event(), &witnessCookie), S_OK);
  ASSERT_EQ(WaitForSingleObject(witness.get(), kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SystemClockTest, RefusesWhatItCannotAdvise) {
  Handle event(NewEvent());
  Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  // Made and closed after event and semaphore exist, so neither of them can be given the handle
  // value that closing frees.
  const HANDLE closed = NewEvent();
  CloseHandle(closed);
  const auto asEvent = [](HANDLE h) { return reinterpret_cast<HEVENT>(h); };
  // One refused call and its expected result. The lambdas capture nothing and so convert to plain
  // function pointers; they all receive the same arguments and leave out those they don't need.
  struct Case {
    const char* what;
    HRESULT (*call)(IReferenceClock* clock, HEVENT event, HSEMAPHORE semaphore, HEVENT closed,
                    DWORD_PTR* cookie);
    HRESULT expected;
  };
  const Case kCases[] = {
      {"no cookie", [](IReferenceClock* c, HEVENT e, HSEMAPHORE, HEVENT, DWORD_PTR*) {
         return c->AdviseTime(0, 0, e, nullptr);
       }, E_POINTER},
      {"negative base time", [](IReferenceClock* c, HEVENT e, HSEMAPHORE, HEVENT, DWORD_PTR* k) {
         return c->AdviseTime(-1, 0, e, k);
       }, E_INVALIDARG},
      {"negative stream time", [](IReferenceClock* c, HEVENT e, HSEMAPHORE, HEVENT, DWORD_PTR* k) {
         return c->AdviseTime(0, -1, e, k);
       }, E_INVALIDARG},
      {"a sum beyond 64 bits", [](IReferenceClock* c, HEVENT e, HSEMAPHORE, HEVENT, DWORD_PTR* k) {
         // Both times are valid alone: the first is the largest signed 64-bit value, so adding 1
         // overflows, and it is the sum that must be refused.
         return c->AdviseTime(0x7FFFFFFFFFFFFFFF, 1, e, k);
       }, E_INVALIDARG},
      {"a closed event", [](IReferenceClock* c, HEVENT, HSEMAPHORE, HEVENT x, DWORD_PTR* k) {
         return c->AdviseTime(0, 0, x, k);
       }, E_INVALIDARG},
      {"a semaphore for an event", [](IReferenceClock* c, HEVENT, HSEMAPHORE s, HEVENT, DWORD_PTR* k) {
         // The handle is open, so the refusal depends on the kind of object behind it, unlike in
         // the closed event's case.
         return c->AdviseTime(0, 0, static_cast<HEVENT>(s), k);
       }, E_INVALIDARG},
      {"periodic without a cookie", [](IReferenceClock* c, HEVENT, HSEMAPHORE s, HEVENT, DWORD_PTR*) {
         return c->AdvisePeriodic(0, 1, s, nullptr);
       }, E_POINTER},
      {"period 0", [](IReferenceClock* c, HEVENT, HSEMAPHORE s, HEVENT, DWORD_PTR* k) {
         return c->AdvisePeriodic(0, 0, s, k);
       }, E_INVALIDARG},
      {"negative start", [](IReferenceClock* c, HEVENT, HSEMAPHORE s, HEVENT, DWORD_PTR* k) {
         return c->AdvisePeriodic(-1, 1, s, k);
       }, E_INVALIDARG},
      {"an event for a semaphore", [](IReferenceClock* c, HEVENT e, HSEMAPHORE, HEVENT, DWORD_PTR* k) {
         return c->AdvisePeriodic(0, 1, static_cast<HSEMAPHORE>(e), k);
       }, E_INVALIDARG},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A nonzero start, so that a 0 afterwards shows that the refused call wrote it.
    DWORD_PTR cookie = 77;
    EXPECT_EQ(c.call(clock.get(), event.event(), semaphore.semaphore(), asEvent(closed), &cookie),
              c.expected);
    // The E_POINTER cases pass nullptr in place of &cookie, so this variable stays 77 in them and
    // there is nothing to check.
    if (c.expected != E_POINTER) {
      EXPECT_EQ(cookie, 0u);
    }
  }
  // No request was accepted in this test, so no cookie is valid; an unknown one gets S_FALSE and
  // not an error.
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

// A graph that only reads the time (a file conversion) costs no thread; the first request
// starts the one that signals.
TEST_F(SystemClockTest, RunsItsThreadOnlyOnceAskedToSignal) {
  // A sanitizer's runtime starts a thread of its own with the process's first other thread.
  std::thread([] {}).join();
  const int before = ThreadsNow();
  ASSERT_GT(before, 0);
  Now();
  EXPECT_EQ(ThreadsNow(), before);
  Handle event(NewEvent());
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(Now(), kHour, event.event(), &cookie), S_OK);
  EXPECT_EQ(ThreadsNow(), before + 1);
  ASSERT_EQ(clock->AdviseTime(Now(), kHour, event.event(), &cookie), S_OK);
  EXPECT_EQ(ThreadsNow(), before + 1);  // one thread for every request
  clock.reset();
  EXPECT_EQ(ThreadsNow(), before);
}

TEST_F(SystemClockTest, PendingRequestsDieWithTheClock) {
  Handle event(NewEvent());
  DWORD_PTR cookie = 0;
  // Read while the fixture's clock is alive, so the count must drop by one when the clock goes.
  // The hour's delay keeps the request pending until then.
  const LONG objects = StandinTestLiveObjects();
  ASSERT_EQ(clock->AdviseTime(Now(), kHour, event.event(), &cookie), S_OK);
  clock.reset();  // joins the timer thread and frees the request
  EXPECT_EQ(StandinTestLiveObjects(), objects - 1);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SystemClockTest, OutOfMemoryRefusesARequest) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  Handle event(NewEvent());
  DWORD_PTR cookie = 77;
  // Armed after the event is made, so that creating the event cannot use up the failure meant for
  // the request.
  FailNthNothrowNew(1);
  EXPECT_EQ(clock->AdviseTime(Now(), kHour, event.event(), &cookie), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
}

TEST(SystemClock, IsMadeByClassAndRefusesAggregation) {
  // This test does without the fixture because the baseline has to be read before a clock exists.
  const LONG objects = StandinTestLiveObjects();
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             clock.put_void()),
            S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
  ComPtr<IUnknown> inner;
  // Asks for IID_IUnknown, the one interface COM lets an aggregating caller request, so the
  // refusal can't be put down to the interface ID.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, clock.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.put_void()),
            CLASS_E_NOAGGREGATION);
  // A condition instead of a skip, so that the final count is still checked where injected
  // failures don't reach the library.
  if (NothrowNewFailuresReachSharedLibraries()) {
    FailNthNothrowNew(1);
    ComPtr<IReferenceClock> none;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, none.put_void()),
              E_OUTOFMEMORY);
  }
  clock.reset();
  // Back at the baseline: the refused aggregation and the failed creation left no object behind
  // either.
  EXPECT_EQ(StandinTestLiveObjects(), objects);
}

}  // namespace
