// The stand-in's memory allocator (see memory_allocator.h).
#include "standin/memory_allocator.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/media_sample.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

using namespace pool_word;

// Neither one buffer nor a whole pool may exceed what the 32-bit platform could hold.
constexpr std::int64_t kLargestBlock = 0x7FFFFFFF;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the pool's state is changed by one compare-and-swap on every target");
static_assert(MemoryAllocator::kMostBuffers <= static_cast<LONG>(kHead) &&
                  MemoryAllocator::kMostBuffers <= static_cast<LONG>(kOut >> kOutShift),
              "every place and every count of samples out fits its field");

constexpr std::int64_t RoundUp(std::int64_t value, std::int64_t alignment) noexcept {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr bool IsPowerOfTwo(LONG value) noexcept { return value > 0 && (value & (value - 1)) == 0; }

// A committed pool's buffers lie at a fixed distance from each other: the rounded size.
LONG Stride(const ALLOCATOR_PROPERTIES& granted) noexcept {
  return granted.cbPrefix + granted.cbBuffer;
}

}  // namespace

HRESULT MemoryAllocator::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) MemoryAllocator;
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's.
  *object = made;
  return S_OK;
}

// The creator's reference is the first.
MemoryAllocator::MemoryAllocator() noexcept : ComObject(nullptr, 1), properties_{0, 0, 1, 0} {
  ObjectCreated();
}

MemoryAllocator::~MemoryAllocator() {
  // Nothing refers to the allocator any more and no sample is out, so no other thread can
  // reach lock_'s fields or any array.
  if (memory_) FreePool_Locked();
  for (SampleArray* array = arrays_; array;) {
    SampleArray* replaced = array->replaced;
    delete[] array->samples;
    delete array;
    array = replaced;
  }
  ObjectDestroyed();
}

IUnknown* MemoryAllocator::Lookup(REFIID riid) noexcept {
  return riid == IID_IMemAllocator ? static_cast<IMemAllocator*>(this) : nullptr;
}

ULONG MemoryAllocator::ReferencesBesidesOwn() const noexcept {
  return static_cast<ULONG>(OutOf(pool_.load(std::memory_order_relaxed)));
}

void MemoryAllocator::LastReferenceGone() noexcept {
  bool alone;
  {
    MutexLock hold(&lock_);
    // Decided in one compare-and-swap with the count of samples out, against the returns
    // that change it without lock_: either no sample is out now, or the last return sees
    // kOrphaned and deletes. Acquire: what returned samples' holders did comes before the
    // deletion.
    std::uint64_t state = pool_.load(std::memory_order_acquire);
    do {
      alone = OutOf(state) == 0;
    } while (!alone && !pool_.compare_exchange_weak(state, state | kOrphaned,
                                                    std::memory_order_acquire,
                                                    std::memory_order_acquire));
  }
  if (alone) DeleteSelf();
}

void MemoryAllocator::DeleteSelf() noexcept {
  // Stabilised as ComObject's default does, so that the destructor's calls (a sample's left
  // type given back, say) cannot start a second deletion.
  SetOwnCount(1);
  delete this;
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                       ALLOCATOR_PROPERTIES* pActual) noexcept {
  if (!pRequest || !pActual) return E_POINTER;
  // Read once: the request and the answer may be one record.
  const ALLOCATOR_PROPERTIES request = *pRequest;
  MutexLock hold(&lock_);
  if (pool_.load(std::memory_order_relaxed) & kCommitted) return VFW_E_ALREADY_COMMITTED;
  if (memory_) return VFW_E_BUFFERS_OUTSTANDING;
  if (!IsPowerOfTwo(request.cbAlign)) return VFW_E_BADALIGN;
  if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) return E_INVALIDARG;
  if (request.cBuffers > kMostBuffers) return E_OUTOFMEMORY;

  const std::int64_t rounded =
      request.cbBuffer == 0
          ? 0
          : RoundUp(std::int64_t{request.cbPrefix} + request.cbBuffer, request.cbAlign);
  if (rounded > kLargestBlock) return E_OUTOFMEMORY;
  // The pool's first buffer may have to move up by as much as cbAlign - 1 to be aligned.
  const std::int64_t pool = request.cBuffers * rounded + (request.cbAlign - 1);
  if (pool > kLargestBlock) return E_OUTOFMEMORY;

  properties_.cBuffers = request.cBuffers;
  properties_.cbBuffer = request.cbBuffer == 0 ? 0 : static_cast<LONG>(rounded - request.cbPrefix);
  properties_.cbAlign = request.cbAlign;
  properties_.cbPrefix = request.cbPrefix;
  *pActual = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) noexcept {
  if (!pProps) return E_POINTER;
  MutexLock hold(&lock_);
  *pProps = properties_;
  return S_OK;
}

std::uint64_t MemoryAllocator::ChangeFlag_Locked(std::uint64_t flag, bool on) noexcept {
  // acq_rel: Commit publishes the pool it made (release) and Decommit sees the returns before
  // it (acquire) whose count it reads.
  std::uint64_t state = pool_.load(std::memory_order_relaxed);
  std::uint64_t changed;
  do {
    changed = on ? (state | flag) : (state & ~flag);
  } while (!pool_.compare_exchange_weak(state, changed, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  return changed;
}

HRESULT MemoryAllocator::Commit() noexcept {
  MutexLock hold(&lock_);
  if (pool_.load(std::memory_order_relaxed) & kCommitted) return S_OK;
  if (memory_) {
    // Decommitted with samples still out: the pending release is cancelled and the pool,
    // whose properties could not change meanwhile, serves again.
    ChangeFlag_Locked(kCommitted, true);
    return S_OK;
  }
  if (properties_.cBuffers == 0 || properties_.cbBuffer == 0) return VFW_E_SIZENOTSET;
  return MakePool_Locked();
}

HRESULT MemoryAllocator::ReserveSamples_Locked(LONG count) noexcept {
  if (arrays_ && arrays_->capacity >= count) return S_OK;
  // At least twice the last: the replaced arrays, which stay, add up to less than the current.
  const LONG capacity =
      std::min(kMostBuffers, std::max(count, arrays_ ? 2 * arrays_->capacity : count));
  auto* array = new (std::nothrow) SampleArray{nullptr, capacity, arrays_};
  if (!array) return E_OUTOFMEMORY;
  array->samples = new (std::nothrow) MediaSample[capacity];
  if (!array->samples) {
    delete array;
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < capacity; ++i) {
    array->samples[i].Adopt(this, ReturnStep(static_cast<std::uint32_t>(i + 1)));
  }
  arrays_ = array;
  samples_.store(array->samples, std::memory_order_release);
  return S_OK;
}

HRESULT MemoryAllocator::MakePool_Locked() noexcept {
  // Uncommitted and no pool: no sample is out and none can be lent, so the samples are this
  // thread's until the state below is published.
  const LONG count = properties_.cBuffers;
  const LONG stride = Stride(properties_);
  const LONG align = properties_.cbAlign;
  const SIZE_T total =
      static_cast<SIZE_T>(count) * static_cast<SIZE_T>(stride) + static_cast<SIZE_T>(align - 1);
  auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(total));
  if (!memory) return E_OUTOFMEMORY;
  if (FAILED(ReserveSamples_Locked(count))) {
    CoTaskMemFree(memory);
    return E_OUTOFMEMORY;
  }
  // Moves the first buffer up so that every buffer pointer, which follows its prefix, is
  // aligned; the stride is a multiple of the alignment.
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t firstPointer =
      (address + properties_.cbPrefix + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
  BYTE* first = memory + (firstPointer - address);
  MediaSample* samples = arrays_->samples;
  for (LONG i = 0; i < count; ++i) {
    samples[i].Bind(first + static_cast<SIZE_T>(i) * stride, properties_.cbBuffer);
    // Place i + 1 links to place i + 2; the last to none.
    samples[i].nextFree_.store(i + 1 < count ? static_cast<std::uint32_t>(i + 2) : 0,
                               std::memory_order_relaxed);
  }
  poolSize_ = count;
  memory_ = memory;
  // Every sample free from place 1, none out (none was when the last pool was freed), and a
  // new tag, so that a lending that read the state of an earlier pool fails. Release, as
  // every change of the state under lock_: the bound samples come before their lending.
  std::uint64_t state = pool_.load(std::memory_order_relaxed);
  std::uint64_t made;
  do {
    const std::uint64_t tag = (state & ~(kTagOne - 1)) + kTagOne;
    made = tag | (state & kWaiting) | kCommitted | 1;
  } while (!pool_.compare_exchange_weak(state, made, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  return S_OK;
}

void MemoryAllocator::FreePool_Locked() noexcept {
  // The free list still links the samples; no lending reads it before the next Commit, which
  // makes it anew.
  CoTaskMemFree(memory_);
  memory_ = nullptr;
  poolSize_ = 0;
}

HRESULT MemoryAllocator::Decommit() noexcept {
  MutexLock hold(&lock_);
  if (!(pool_.load(std::memory_order_relaxed) & kCommitted)) return S_OK;
  // From this compare-and-swap on, no lending succeeds and every return takes lock_: the one
  // that brings the samples out to 0 frees the pool, unless none is out now.
  const std::uint64_t state = ChangeFlag_Locked(kCommitted, false);
  ++decommits_;
  if (OutOf(state) == 0) FreePool_Locked();
  if (waiters_ > 0) sampleReturned_.WakeAll();
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                   REFERENCE_TIME* pEndTime, DWORD dwFlags) noexcept {
  if (!ppBuffer) return E_POINTER;
  // TakeFree's first round, inline; see there.
  std::uint64_t state = pool_.load(std::memory_order_acquire);
  if (LendsInline(state)) [[likely]] {
    MediaSample* sample = &samples_.load(std::memory_order_acquire)[(state & kHead) - 1];
    const std::uint32_t next = sample->nextFree_.load(std::memory_order_relaxed);
    if (pool_.compare_exchange_weak(state, Lent(state, next), std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return Lend(sample, ppBuffer, pStartTime, pEndTime);
    }
  }
  return GetBufferSlowly(ppBuffer, pStartTime, pEndTime, dwFlags);
}

HRESULT MemoryAllocator::GetBufferSlowly(IMediaSample** out, REFERENCE_TIME* start,
                                         REFERENCE_TIME* stop, DWORD flags) noexcept {
  *out = nullptr;
  MediaSample* sample = TakeFree<true>();
  if (!sample) {
    const HRESULT hr = WaitForSample(flags, &sample);
    if (FAILED(hr)) return hr;
  }
  return Lend(sample, out, start, stop);
}

HRESULT MemoryAllocator::WaitForSample(DWORD flags, MediaSample** sample) noexcept {
  // The state may have changed since GetBuffer looked: this is GetBuffer's answer as of now,
  // as if the call had come a moment later. lock_ is taken and given back by hand: a
  // MutexLock's destructor in this cold function would be kept out of line.
  lock_.Lock();
  const ULONG decommitsAtStart = decommits_;
  bool counted = false;
  HRESULT hr;
  for (;;) {
    const std::uint64_t state = pool_.load(std::memory_order_relaxed);
    if (!(state & kCommitted) || decommits_ != decommitsAtStart) {
      hr = VFW_E_NOT_COMMITTED;
      break;
    }
    if ((*sample = TakeFree<false>())) {
      hr = S_OK;
      break;
    }
    if (flags & AM_GBF_NOWAIT) {
      hr = VFW_E_TIMEOUT;
      break;
    }
    if (!counted) {
      // kWaiting sends every return from now on through lock_, to wake this thread. A
      // sample that came back before it was set went onto the free list unannounced: look
      // once more before sleeping.
      counted = true;
      if (waiters_++ == 0) ChangeFlag_Locked(kWaiting, true);
      continue;
    }
    // Read under lock_, which a return that wakes holds: a return after this read ends the
    // wait, whether or not this thread sleeps by then.
    const std::uint32_t seen = sampleReturned_.Generation();
    GetBufferWaitBegins();
    sampleReturned_.Wait(&lock_, seen);
    GetBufferWaitEnds();
  }
  if (counted && --waiters_ == 0) ChangeFlag_Locked(kWaiting, false);
  lock_.Unlock();
  return hr;
}

void MemoryAllocator::TakeBackSlowly(MediaSample* sample) noexcept {
  // TakeBack's loop, as TakeFree's.
  std::uint64_t state = pool_.load(std::memory_order_relaxed);
  for (;;) {
    void (*hook)(void*) = nullptr;
    void* context = nullptr;
    if (state & kHooked) [[unlikely]] {
      hook = TakeHook(&context);
      state = pool_.load(std::memory_order_relaxed);
    }
    if (ReturnNeedsLock(state)) break;
    sample->nextFree_.store(static_cast<std::uint32_t>(state & kHead), std::memory_order_relaxed);
    if (hook) [[unlikely]] hook(context);
    if (pool_.compare_exchange_weak(state, Returned(state, sample->returnStep_),
                                    std::memory_order_release, std::memory_order_relaxed)) {
      return;
    }
  }
  TakeBackLocked(sample);
}

void (*MemoryAllocator::TakeHook(void** context) noexcept)(void*) {
  MutexLock hold(&lock_);
  void (*hook)(void*) = hook_;
  *context = hookContext_;
  hook_ = nullptr;
  hookContext_ = nullptr;
  ChangeFlag_Locked(kHooked, false);
  return hook;
}

void MemoryAllocator::ArmPoolHook(IMemAllocator* allocator, void (*hook)(void*),
                                  void* context) noexcept {
  auto* self = static_cast<MemoryAllocator*>(allocator);
  MutexLock hold(&self->lock_);
  self->hook_ = hook;
  self->hookContext_ = context;
  self->ChangeFlag_Locked(kHooked, hook != nullptr);
}

void MemoryAllocator::TakeBackLocked(MediaSample* sample) noexcept {
  lock_.Lock();
  // Flags change only under lock_, but lendings (while committed) and other returns without
  // lock_ still change the rest. acq_rel: the release as in TakeBack; the acquire makes the
  // other returns come before a freeing or a deletion decided here.
  std::uint64_t state = pool_.load(std::memory_order_relaxed);
  std::uint64_t returned;
  do {
    sample->nextFree_.store(static_cast<std::uint32_t>(state & kHead), std::memory_order_relaxed);
    returned = Returned(state, sample->returnStep_);
  } while (!pool_.compare_exchange_weak(state, returned, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  // `sample` may be lent again from here on.
  const bool lastOut = OutOf(returned) == 0;
  if (lastOut && !(returned & kCommitted) && memory_) FreePool_Locked();
  if (waiters_ > 0) sampleReturned_.Wake(1);
  const bool orphanedAndDone = lastOut && (returned & kOrphaned);
  lock_.Unlock();
  // No reference and no sample out: nothing else can reach the allocator now. (A return that
  // gave lock_ up just before this one took it may still be in its unlock's wake of a waiter
  // on lock_: that passes lock_'s address to the kernel as the key of a private futex, which
  // reads nothing at that address, as when a mutex is destroyed right after its last unlock.)
  if (orphanedAndDone) DeleteSelf();
}

MediaSample* MemoryAllocator::LentSample_Locked(IMediaSample* sample) const noexcept {
  // Compared as addresses, never dereferenced: a foreign sample is no MediaSample. The pool's
  // samples lie in one array, so only an address at a sample's own place within it is ours.
  if (!memory_) return nullptr;
  MediaSample* samples = arrays_->samples;
  const auto address = reinterpret_cast<std::uintptr_t>(sample);
  const auto first = reinterpret_cast<std::uintptr_t>(static_cast<IMediaSample*>(samples));
  if (address < first) return nullptr;
  const std::uintptr_t index = (address - first) / sizeof(MediaSample);
  if (index >= static_cast<std::uintptr_t>(poolSize_)) return nullptr;
  MediaSample* candidate = &samples[index];
  if (static_cast<IMediaSample*>(candidate) != sample) return nullptr;
  return candidate->OwnCount() > 0 ? candidate : nullptr;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* pBuffer) noexcept {
  if (!pBuffer) return E_POINTER;
  MutexLock hold(&lock_);
  return LentSample_Locked(pBuffer) ? S_OK : E_INVALIDARG;
}

}  // namespace standin
