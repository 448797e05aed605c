// The stand-in's system reference clock (see system_clock.h).
#include "standin/system_clock.h"

#include <chrono>
#include <new>
#include <system_error>

#include "platform/guids.h"
#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/kernel_objects.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

using Steady = std::chrono::steady_clock;

// The clock's time: the host's monotonic clock in 100-ns units.
REFERENCE_TIME Now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
             .count() /
         100;
}

// The timer thread never sleeps longer than this at a time, so that a due time however far
// ahead converts to the host clock without overflow.
constexpr REFERENCE_TIME kLongestSleep = REFERENCE_TIME{10'000'000} * 3600;

Steady::time_point HostTimeOf(REFERENCE_TIME time) noexcept {
  return Steady::time_point(
      std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(time * 100)));
}

void Signal(HANDLE target, REFERENCE_TIME period) noexcept {
  // A handle closed meanwhile, or a semaphore at its maximum, refuses; nobody is left to tell.
  if (period == 0) {
    SetEvent(target);
  } else {
    ReleaseSemaphore(target, 1, nullptr);
  }
}

}  // namespace

HRESULT SystemClock::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) SystemClock;
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's.
  *object = made;
  return S_OK;
}

SystemClock::SystemClock() noexcept : ComObject(nullptr, 1) { ObjectCreated(); }

SystemClock::~SystemClock() {
  std::thread timer;
  {
    MutexLock hold(&lock_);
    closing_ = true;
    changed_.NotifyAll();
    timer = std::move(timer_);
  }
  // The last reference is gone, and the timer thread never holds one, so this is not the timer
  // thread.
  if (timer.joinable()) timer.join();
  MutexLock hold(&lock_);
  while (Request* request = requests_) {
    requests_ = request->next;
    delete request;
  }
  ObjectDestroyed();
}

IUnknown* SystemClock::Lookup(REFIID riid) noexcept {
  return riid == IID_IReferenceClock ? static_cast<IReferenceClock*>(this) : nullptr;
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* pTime) noexcept {
  if (!pTime) return E_POINTER;
  *pTime = Now();
  return S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) noexcept {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  REFERENCE_TIME due = 0;
  if (baseTime < 0 || streamTime < 0 || __builtin_add_overflow(baseTime, streamTime, &due))
    return E_INVALIDARG;
  const auto event = reinterpret_cast<HANDLE>(hEvent);
  if (!IsOpenKernelObject(event, KernelObjectKind::Event)) return E_INVALIDARG;
  return Add(due, 0, event, pdwAdviseCookie);
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                    HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) noexcept {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (startTime < 0 || periodTime <= 0) return E_INVALIDARG;
  const auto semaphore = reinterpret_cast<HANDLE>(hSemaphore);
  if (!IsOpenKernelObject(semaphore, KernelObjectKind::Semaphore)) return E_INVALIDARG;
  return Add(startTime, periodTime, semaphore, pdwAdviseCookie);
}

HRESULT SystemClock::Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE target,
                         DWORD_PTR* cookie) noexcept {
  auto* request = new (std::nothrow) Request{0, due, period, target, nullptr};
  if (!request) return E_OUTOFMEMORY;
  MutexLock hold(&lock_);
  if (!timer_.joinable()) {
    try {
      timer_ = std::thread(&SystemClock::TimerLoop, this);
    } catch (const std::system_error&) {
      delete request;
      return E_OUTOFMEMORY;
    }
  }
  if (++lastCookie_ == 0) ++lastCookie_;
  request->cookie = lastCookie_;
  request->next = requests_;
  requests_ = request;
  *cookie = request->cookie;
  changed_.NotifyAll();
  return S_OK;
}

HRESULT SystemClock::Unadvise(DWORD_PTR dwAdviseCookie) noexcept {
  Request* removed = nullptr;
  {
    // The timer thread signals under lock_, so once the request is off the list here it is
    // never signalled again.
    MutexLock hold(&lock_);
    for (Request** link = &requests_; *link; link = &(*link)->next) {
      if ((*link)->cookie == dwAdviseCookie) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  if (!removed) return S_FALSE;
  delete removed;
  return S_OK;
}

REFERENCE_TIME SystemClock::SignalDue_Locked(REFERENCE_TIME now) noexcept {
  REFERENCE_TIME earliest = -1;
  for (Request** link = &requests_; *link;) {
    Request* request = *link;
    if (request->due <= now) {
      Signal(request->target, request->period);
      bool done = request->period == 0;
      if (!done) {
        // The first period boundary after now; one that would not fit 64 bits never comes.
        const REFERENCE_TIME periods = (now - request->due) / request->period + 1;
        REFERENCE_TIME step = 0;
        done = __builtin_mul_overflow(periods, request->period, &step) ||
               __builtin_add_overflow(request->due, step, &request->due);
      }
      if (done) {
        *link = request->next;
        delete request;
        continue;
      }
    }
    if (earliest < 0 || request->due < earliest) earliest = request->due;
    link = &request->next;
  }
  return earliest;
}

void SystemClock::TimerLoop() noexcept {
  MutexLock hold(&lock_);
  while (!closing_) {
    const REFERENCE_TIME now = Now();
    const REFERENCE_TIME earliest = SignalDue_Locked(now);
    if (earliest < 0) {
      changed_.Wait(&lock_);
    } else {
      const REFERENCE_TIME wake = earliest - now < kLongestSleep ? earliest : now + kLongestSleep;
      changed_.Wait(&lock_, Deadline::At(HostTimeOf(wake)));
    }
  }
}

}  // namespace standin
