// SystemClock: the stand-in's system reference clock (CLSID_SystemClock), an IReferenceClock
// on the host's monotonic clock.
//
// GetTime counts in 100-ns units from an arbitrary origin and never goes back. Advise requests
// signal kernel objects (platform/kernel.h): AdviseTime sets an event once, when the clock
// reaches baseTime + streamTime (at once if that time has passed); AdvisePeriodic releases a
// semaphore by one at startTime and every periodTime after it. One timer thread, owned by the
// clock, does the signalling; it starts with the first request (a graph that only reads the
// time, as a file conversion does, never runs it), is stopped and joined when the clock is
// destroyed, and pending requests die with the clock without being signalled. All methods are
// thread-safe.
//
// Choices where the platform leaves room:
// - Negative times, a sum that does not fit 64 bits, a period of 0 or less: E_INVALIDARG. So
//   is a handle that is not an open event (AdviseTime) or semaphore (AdvisePeriodic); a handle
//   closed later makes its signals fail quietly.
// - A periodic request that falls behind (its thread held up for several periods) releases
//   the semaphore once and goes on with the next period still ahead: missed periods do not
//   pile up.
// - Unadvise answers S_OK for a pending request, which is then never signalled, and S_FALSE
//   for a cookie that names none (never given, cancelled, or a one-shot request already done).
// - Not aggregatable.
#pragma once

#include <thread>

#include "platform/filter_interfaces.h"
#include "standin/com_object.h"
#include "standin/mutex.h"
#include "platform/thread_annotations.h"

namespace standin {

class SystemClock final : public ComObject<SystemClock, IReferenceClock> {
 public:
  // The creation function of CoCreateInstance's class table; on success *object holds the
  // caller's one reference. No thread runs yet.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

  // IReferenceClock
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) noexcept override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                       HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) noexcept override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                           HSEMAPHORE hSemaphore,
                                           DWORD_PTR* pdwAdviseCookie) noexcept override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) noexcept override;

 private:
  friend ComObject;  // deletes the clock when its last reference goes

  // One pending request.
  struct Request {
    DWORD_PTR cookie;
    REFERENCE_TIME due;     // when it is signalled next
    REFERENCE_TIME period;  // 0 for a one-shot request
    HANDLE target;          // the event or semaphore, not owned
    Request* next;
  };

  SystemClock() noexcept;
  ~SystemClock();

  // E_OUTOFMEMORY when the request cannot be kept or, for the first one, the timer thread
  // cannot be started.
  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE target,
              DWORD_PTR* cookie) noexcept;
  void TimerLoop() noexcept;
  // Signals every request due by `now` and drops the one-shot ones; returns the earliest due
  // time left, or -1 when none is pending.
  REFERENCE_TIME SignalDue_Locked(REFERENCE_TIME now) noexcept REQUIRES(lock_);

  Mutex lock_;
  // Notified under lock_ when a request is added and when the clock closes; the timer thread
  // waits on it until the next due time.
  ConditionVariable changed_;
  Request* requests_ GUARDED_BY(lock_) = nullptr;  // owned, in no particular order
  DWORD_PTR lastCookie_ GUARDED_BY(lock_) = 0;
  bool closing_ GUARDED_BY(lock_) = false;
  // Started by the first Add; joined by the destructor once no reference is left (the timer
  // thread itself never touches it).
  std::thread timer_ GUARDED_BY(lock_);
};

}  // namespace standin
