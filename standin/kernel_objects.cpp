// Events and semaphores as kernel objects with handles (see platform/kernel.h).
//
// A handle is a number, never an address: the open objects sit in one list, and every call
// looks its handle up there under the list's lock and takes a use of the object before it lets
// go of that lock. So a call on a closed handle, or on one closed by another thread meanwhile,
// fails cleanly, and an object whose handle is closed during a wait lives until that wait ends.
// Handle numbers are multiples of 4 and are not reused while numbers remain.
//
// Each object counts among the stand-in's live objects, so a test that leaves a handle open is
// reported.
#include "standin/kernel_objects.h"

#include <atomic>
#include <chrono>
#include <new>

#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/mutex.h"
#include "standin/test_control.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

// Guards the list of open objects and the numbers handed out.
Mutex openLock;

struct KernelObject {
  KernelObject(KernelObjectKind kind, bool manualReset, bool set, LONG count,
               LONG maximum) noexcept
      : kind(kind), manualReset(manualReset), set(set), count(count), maximum(maximum) {}

  const KernelObjectKind kind;
  DWORD_PTR number GUARDED_BY(openLock) = 0;  // given as the object goes on the open list
  KernelObject* next GUARDED_BY(openLock) = nullptr;
  // The open handle's use and one for each call in progress; the last to go deletes.
  std::atomic<LONG> uses{1};

  Mutex lock;
  ConditionVariable signalled;  // notified under lock when set or count rises
  const bool manualReset;       // events only
  bool set GUARDED_BY(lock);    // events only
  LONG count GUARDED_BY(lock);  // semaphores only
  const LONG maximum;           // semaphores only
};

// Waits that found their object not ready, for the test control.
Mutex waitsLock;
ConditionVariable waitsChanged;  // notified under waitsLock whenever blockedWaits grows
LONG blockedWaits GUARDED_BY(waitsLock) = 0;

// Brackets one blocking wait; taken while the object's lock is held, and takes only waitsLock.
class BlockedWait {
 public:
  BlockedWait() noexcept {
    MutexLock hold(&waitsLock);
    ++blockedWaits;
    waitsChanged.NotifyAll();
  }
  ~BlockedWait() {
    MutexLock hold(&waitsLock);
    --blockedWaits;
  }
  BlockedWait(const BlockedWait&) = delete;
  BlockedWait& operator=(const BlockedWait&) = delete;
};

KernelObject* openObjects GUARDED_BY(openLock) = nullptr;
DWORD_PTR lastNumber GUARDED_BY(openLock) = 0;

void DropUse(KernelObject* object) noexcept {
  if (object->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete object;
    ObjectDestroyed();
  }
}

// A use of the object a handle names, for the length of one call; empty when the handle is
// not open.
class ObjectUse {
 public:
  explicit ObjectUse(HANDLE handle) noexcept {
    const auto number = reinterpret_cast<DWORD_PTR>(handle);
    MutexLock hold(&openLock);
    for (KernelObject* object = openObjects; object; object = object->next) {
      if (object->number == number) {
        object->uses.fetch_add(1, std::memory_order_relaxed);
        object_ = object;
        return;
      }
    }
  }
  ~ObjectUse() {
    if (object_) DropUse(object_);
  }
  ObjectUse(const ObjectUse&) = delete;
  ObjectUse& operator=(const ObjectUse&) = delete;

  KernelObject* get() const noexcept { return object_; }

 private:
  KernelObject* object_ = nullptr;
};

HANDLE Open(KernelObject* object) noexcept {
  MutexLock hold(&openLock);
  lastNumber += 4;
  if (lastNumber == 0) lastNumber = 4;
  object->number = lastNumber;
  object->next = openObjects;
  openObjects = object;
  return reinterpret_cast<HANDLE>(object->number);
}

// Named objects are shared between processes on the platform; nothing here is.
HANDLE Create(LPCSTR name, KernelObjectKind kind, bool manualReset, bool set, LONG count,
              LONG maximum) noexcept {
  if (name) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  auto* object = new (std::nothrow) KernelObject(kind, manualReset, set, count, maximum);
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ObjectCreated();
  return Open(object);
}

// Whether a wait on the object would go through now.
bool Ready_Locked(const KernelObject* object) noexcept REQUIRES(object->lock) {
  return object->kind == KernelObjectKind::Event ? object->set : object->count > 0;
}

// The object the handle names if it is of that kind; otherwise sets ERROR_INVALID_HANDLE.
KernelObject* Expect(const ObjectUse& use, KernelObjectKind kind) noexcept {
  if (use.get() && use.get()->kind == kind) return use.get();
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

bool IsOpenKernelObject(HANDLE handle, KernelObjectKind kind) noexcept {
  ObjectUse use(handle);
  return use.get() && use.get()->kind == kind;
}

}  // namespace standin

using standin::KernelObject;
using standin::KernelObjectKind;
using standin::ObjectUse;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*lpEventAttributes*/, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName) {
  return standin::Create(lpName, KernelObjectKind::Event, bManualReset != FALSE,
                         bInitialState != FALSE, 0, 0);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES /*lpSemaphoreAttributes*/,
                               LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return standin::Create(lpName, KernelObjectKind::Semaphore, false, false, lInitialCount,
                         lMaximumCount);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  ObjectUse use(hEvent);
  KernelObject* event = standin::Expect(use, KernelObjectKind::Event);
  if (!event) return FALSE;
  standin::MutexLock hold(&event->lock);
  event->set = true;
  // An auto-reset event lets one waiter through; the first to wake resets it.
  if (event->manualReset) {
    event->signalled.NotifyAll();
  } else {
    event->signalled.NotifyOne();
  }
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  ObjectUse use(hEvent);
  KernelObject* event = standin::Expect(use, KernelObjectKind::Event);
  if (!event) return FALSE;
  standin::MutexLock hold(&event->lock);
  event->set = false;
  return TRUE;
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  ObjectUse use(hSemaphore);
  KernelObject* semaphore = standin::Expect(use, KernelObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  standin::MutexLock hold(&semaphore->lock);
  // Compared as a difference, so that no sum can overflow.
  if (lReleaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (lpPreviousCount) *lpPreviousCount = semaphore->count;
  semaphore->count += lReleaseCount;
  semaphore->signalled.NotifyAll();
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  ObjectUse use(hHandle);
  KernelObject* object = use.get();
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  standin::MutexLock hold(&object->lock);
  if (!standin::Ready_Locked(object)) {
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    standin::BlockedWait blocked;
    const auto deadline = dwMilliseconds == INFINITE
                              ? standin::Deadline::Never()
                              : standin::Deadline::After(std::chrono::milliseconds(dwMilliseconds));
    while (!standin::Ready_Locked(object)) {
      if (!object->signalled.Wait(&object->lock, deadline) && !standin::Ready_Locked(object))
        return WAIT_TIMEOUT;
    }
  }
  if (object->kind == KernelObjectKind::Semaphore) {
    --object->count;
  } else if (!object->manualReset) {
    object->set = false;
  }
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  const auto number = reinterpret_cast<DWORD_PTR>(hObject);
  KernelObject* closed = nullptr;
  {
    standin::MutexLock hold(&standin::openLock);
    for (KernelObject** link = &standin::openObjects; *link; link = &(*link)->next) {
      if ((*link)->number == number) {
        closed = *link;
        *link = closed->next;
        break;
      }
    }
  }
  if (!closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle's own use; a wait still in progress keeps the object until it ends.
  standin::DropUse(closed);
  return TRUE;
}

void StandinTestWaitForBlockedKernelWaits(LONG count) {
  standin::MutexLock hold(&standin::waitsLock);
  while (standin::blockedWaits < count) standin::waitsChanged.Wait(&standin::waitsLock);
}
