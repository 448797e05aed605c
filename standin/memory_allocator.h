// MemoryAllocator: the stand-in's IMemAllocator (CLSID_MemoryAllocator), a pool of equally
// sized buffers in task memory, lent out one at a time as MediaSample objects.
//
// Use: SetProperties, then Commit to make the pool, GetBuffer to borrow a sample (blocking
// while every sample is out, unless AM_GBF_NOWAIT), Release on the sample to give it back,
// Decommit to free the pool (at once, or when the last sample out comes back). All methods
// are thread-safe.
//
// Choices where the platform leaves room:
// - Before any SetProperties the properties are {0, 0, 1, 0}: nothing set, alignment 1.
// - A request for cbBuffer 0 is granted 0 (no rounding), so Commit still reports the size
//   unset. Otherwise prefix + cbBuffer is rounded up to cbAlign and the grant is that less the
//   prefix.
// - A buffer (prefix included, rounded) above 0x7FFFFFFF bytes, or a pool above 0x7FFFFFFF
//   bytes in all, is refused with E_OUTOFMEMORY on every target: the 32-bit platform could
//   never hold it. So are more than kMostBuffers buffers, which the pool's state word (below)
//   cannot number.
// - GetBuffer's AM_GBF_PREVFRAMESKIPPED and AM_GBF_NOTASYNCPOINT change nothing: a lent
//   sample is never a sync point until its holder says so.
// - ReleaseBuffer gives nothing back by itself: a sample comes back with its last Release, so
//   a sample that is still referenced cannot be lent twice. It answers S_OK for a sample of
//   this pool that is out and E_INVALIDARG for any other.
// - Every sample out holds a reference on its allocator, which AddRef and Release count in the
//   number they report, so the allocator outlives its last external reference until the last
//   sample comes back. Those references are not kept in the reference count itself but in the
//   pool's state (the samples out), where lending and taking back count them anyway.
//
// The pool's state is one 64-bit word, changed only by compare-and-swap (pool_, its fields in
// pool_word below): the first free sample of the free list (linked through the samples), the
// number of samples out, whether the pool is committed, whether a GetBuffer waits, whether the
// allocator's own references are all gone, and a tag that each lending, each return and each
// new pool bumps, so that a compare-and-swap based on a state that has changed since it was
// read fails however it changed (the free list may have the same first sample and count
// again, with other links). The tag has 30 bits: a stale compare-and-swap could pass only if
// exactly a multiple of 2^30 changes came between its read and its write, a few instructions
// apart.
// Lending a sample is one compare-and-swap and so is its return: neither takes lock_ nor
// touches the reference count. lock_ serialises the rest: SetProperties, Commit, Decommit, the
// waits of GetBuffer, and the returns that must do more than link the sample in (wake a
// waiter, free a decommitted pool, delete an allocator without references), which the state's
// flags send that way.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "standin/com_object.h"
#include "standin/futex_lock.h"
#include "standin/media_sample.h"
#include "standin/mutex.h"
#include "platform/thread_annotations.h"

namespace standin {

// The fields of the pool's state word.
namespace pool_word {
// 1 + the index of the first free sample in the allocator's array; 0 when none is free.
inline constexpr std::uint64_t kHead = 0x7FFF;
// The number of samples out, one unit at kOutOne.
inline constexpr int kOutShift = 15;
inline constexpr std::uint64_t kOut = std::uint64_t{0x7FFF} << kOutShift;
inline constexpr std::uint64_t kOutOne = std::uint64_t{1} << kOutShift;
inline constexpr std::uint64_t kCommitted = std::uint64_t{1} << 30;
// Some GetBuffer waits for a sample: returns take lock_ to wake it.
inline constexpr std::uint64_t kWaiting = std::uint64_t{1} << 31;
// The allocator's own reference count reached 0 while samples were out: the last one back
// deletes it.
inline constexpr std::uint64_t kOrphaned = std::uint64_t{1} << 32;
// A test's hook waits for the next change made without lock_ (StandinTestBeforeNextPoolChange):
// lendings and returns leave their inline attempt for the loops that run it.
inline constexpr std::uint64_t kHooked = std::uint64_t{1} << 33;
// The tag in the remaining 30 bits, which wraps around at the top.
inline constexpr std::uint64_t kTagOne = std::uint64_t{1} << 34;

// Whether a return of a sample must take lock_: unless the pool is committed, nobody waits on
// it and its allocator still has references of its own.
constexpr bool ReturnNeedsLock(std::uint64_t state) noexcept {
  return ((state ^ kCommitted) & (kCommitted | kWaiting | kOrphaned)) != 0;
}
// Whether a return leaves its inline attempt: when it must take lock_, or run a test's hook.
constexpr bool ReturnGoesAround(std::uint64_t state) noexcept {
  return ((state ^ kCommitted) & (kCommitted | kWaiting | kOrphaned | kHooked)) != 0;
}
// Whether a lending may be tried inline: committed, a sample free, no test's hook waiting.
constexpr bool LendsInline(std::uint64_t state) noexcept {
  return (state & (kCommitted | kHooked)) == kCommitted && (state & kHead) != 0;
}
constexpr std::uint64_t OutOf(std::uint64_t state) noexcept { return (state & kOut) >> kOutShift; }
// The state after the first free sample is lent; `next` is the place it linked to.
constexpr std::uint64_t Lent(std::uint64_t state, std::uint32_t next) noexcept {
  return ((state & ~kHead) | next) + kOutOne + kTagOne;
}
// What the return of the sample at `place` adds to a state whose head field is cleared: the
// sample first, one sample fewer out, the next tag. Each sample keeps its own.
constexpr std::uint64_t ReturnStep(std::uint32_t place) noexcept {
  return place - kOutOne + kTagOne;
}
// The state after the sample with this ReturnStep came back, linked before the first free one.
constexpr std::uint64_t Returned(std::uint64_t state, std::uint64_t returnStep) noexcept {
  return (state & ~kHead) + returnStep;
}
}  // namespace pool_word

class MemoryAllocator final : public ComObject<MemoryAllocator, IMemAllocator> {
 public:
  // Create refuses aggregation: samples reach their allocator directly.
  static constexpr bool kStandsAlone = true;
  // The most buffers a pool may have: places 1 to kMostBuffers fit the state's head field.
  static constexpr LONG kMostBuffers = 0x7FFF;

  // The creation function of CoCreateInstance's class table: refuses aggregation; on success
  // *object holds the caller's one reference.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;
  // The samples out, each a reference in what AddRef and Release report. Out of line: off
  // the streaming path, and inlined into ComObject's Release it draws a false warning of
  // GCC's (a "write" of the atomic load into a region of size 0) under the sanitizers.
  [[gnu::noinline]] ULONG ReferencesBesidesOwn() const noexcept;
  // The allocator's own references are gone: deleted now if no sample is out, otherwise by the
  // last sample to come back.
  void LastReferenceGone() noexcept;

  // StandinTestBeforeNextPoolChange for an allocator of this class.
  static void ArmPoolHook(IMemAllocator* allocator, void (*hook)(void*), void* context) noexcept;

  // IMemAllocator
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) noexcept override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) noexcept override;
  HRESULT STDMETHODCALLTYPE Commit() noexcept override;
  HRESULT STDMETHODCALLTYPE Decommit() noexcept override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) noexcept override;

 private:
  friend ComObject;    // calls LastReferenceGone
  friend MediaSample;  // comes back with TakeBack

  // The samples of the allocator's pools, in one array that is made anew only when a pool
  // needs more samples than it holds. A replaced array stays until the allocator is deleted:
  // a GetBuffer that read the state before the replacement may still read a link in it (and
  // then fails its compare-and-swap). Arrays only grow, so a place that a state ever named
  // lies within every later array.
  struct SampleArray {
    MediaSample* samples;  // owned (new[]), `capacity` of them
    LONG capacity;
    SampleArray* replaced;  // owned: the array before this one, or null
  };

  MemoryAllocator() noexcept;
  ~MemoryAllocator();

  HRESULT MakePool_Locked() noexcept REQUIRES(lock_);
  // An array of at least `count` samples in arrays_ (and samples_): S_OK or E_OUTOFMEMORY.
  HRESULT ReserveSamples_Locked(LONG count) noexcept REQUIRES(lock_);
  // Frees the pool's buffers once no sample is out of an uncommitted pool. The samples stay,
  // to be bound to the next pool's buffers.
  [[gnu::cold]] void FreePool_Locked() noexcept REQUIRES(lock_);
  // Sets or clears a flag of the state (kCommitted, kWaiting, kOrphaned, kHooked), which only
  // lock_'s holder changes; lendings and returns may change the rest meanwhile. Returns the state it
  // left.
  std::uint64_t ChangeFlag_Locked(std::uint64_t flag, bool on) noexcept REQUIRES(lock_);

  // Lends the first free sample without lock_: the sample, its own count still 0, or null when
  // the pool is uncommitted or every sample is out. kRunsHook: runs a test's hook that waits
  // (only where no lock is held). GetBuffer makes its first attempt inline and comes here for
  // the rest.
  template <bool kRunsHook>
  MediaSample* TakeFree() noexcept;
  // The test's hook that waits, now taken (kHooked cleared), or null; takes lock_. `state`
  // is read again afterwards, as the change that runs the hook reads it.
  [[gnu::cold, gnu::noinline]] void (*TakeHook(void** context) noexcept)(void*);
  // The end of a GetBuffer that has its sample: the borrower's reference and the times.
  HRESULT Lend(MediaSample* sample, IMediaSample** out, REFERENCE_TIME* start,
               REFERENCE_TIME* stop) noexcept;
  // GetBuffer when its first attempt failed (another thread changed the pool meanwhile, none
  // free, uncommitted, or the tests' hook armed).
  [[gnu::cold, gnu::noinline]] HRESULT GetBufferSlowly(IMediaSample** out, REFERENCE_TIME* start,
                                                       REFERENCE_TIME* stop,
                                                       DWORD flags) noexcept;
  // GetBuffer when TakeFree found nothing: takes lock_ and waits (unless AM_GBF_NOWAIT) until
  // a sample is free. S_OK with *sample lent, or the failure to return.
  HRESULT WaitForSample(DWORD flags, MediaSample** sample) noexcept;
  // The pool's sample at this address if it is out, found without a search; null otherwise.
  MediaSample* LentSample_Locked(IMediaSample* sample) const noexcept REQUIRES(lock_);
  // Takes back a sample whose last reference is gone and whose properties are reset: the
  // caller touches neither the sample nor the allocator afterwards (the return may free both).
  void TakeBack(MediaSample* sample) noexcept;
  // TakeBack when its first attempt failed or the state asks for lock_.
  [[gnu::cold, gnu::noinline]] void TakeBackSlowly(MediaSample* sample) noexcept;
  // TakeBack when the state asks for lock_ (see ReturnNeedsLock).
  void TakeBackLocked(MediaSample* sample) noexcept;
  [[gnu::cold, gnu::noinline]] void DeleteSelf() noexcept;

  FutexLock lock_;
  // Woken under lock_ when a sample comes back while a GetBuffer waits (one waiter) and on
  // Decommit (all).
  FutexWaitWord sampleReturned_;

  // Atomic (the state, see above): a lending's successful compare-and-swap is acquire and
  // pairs with the release of the return (or Commit) that linked its sample in, so that all
  // the sample's last holder did, and its reset, come before its next use.
  std::atomic<std::uint64_t> pool_{0};
  // The current array's samples; atomic: written under lock_ (release, before a state that
  // names its places is published), read by lendings without it (acquire).
  std::atomic<MediaSample*> samples_{nullptr};

  SampleArray* arrays_ GUARDED_BY(lock_) = nullptr;  // owned; the current array first
  ALLOCATOR_PROPERTIES properties_ GUARDED_BY(lock_);
  // Counts Decommit calls, so that a GetBuffer that waited through a Decommit fails even if a
  // Commit followed before it woke.
  ULONG decommits_ GUARDED_BY(lock_) = 0;
  // The pool exists from Commit until it is freed; while it exists uncommitted, samples are
  // out and the last to come back frees it. Its samples are the first poolSize_ of the
  // current array, bound to buffers in memory_. A sample's buffer and size are written under
  // lock_ while the pool is made, before the state that lends them is published.
  LONG poolSize_ GUARDED_BY(lock_) = 0;
  BYTE* memory_ GUARDED_BY(lock_) = nullptr;  // owned task memory holding every buffer
  LONG waiters_ GUARDED_BY(lock_) = 0;        // GetBuffer calls waiting for a sample
  // The test's hook while kHooked is set (StandinTestBeforeNextPoolChange).
  void (*hook_)(void*) GUARDED_BY(lock_) = nullptr;
  void* hookContext_ GUARDED_BY(lock_) = nullptr;
};

template <bool kRunsHook>
inline MediaSample* MemoryAllocator::TakeFree() noexcept {
  using namespace pool_word;
  std::uint64_t state = pool_.load(std::memory_order_acquire);
  for (;;) {
    void (*hook)(void*) = nullptr;
    void* context = nullptr;
    if constexpr (kRunsHook) {
      if (state & kHooked) [[unlikely]] {
        hook = TakeHook(&context);
        state = pool_.load(std::memory_order_acquire);
      }
    }
    if (!(state & kCommitted) || !(state & kHead)) return nullptr;
    // The array holds the place that `state` names: it was published before that state.
    MediaSample* sample = &samples_.load(std::memory_order_acquire)[(state & kHead) - 1];
    // Relaxed: a link read from a state that is no longer current (the sample lent and back
    // meanwhile, relinked) fails the compare-and-swap below on the tag.
    const std::uint32_t next = sample->nextFree_.load(std::memory_order_relaxed);
    if (hook) [[unlikely]] hook(context);
    if (pool_.compare_exchange_weak(state, Lent(state, next), std::memory_order_acquire,
                                    std::memory_order_acquire)) {
      return sample;
    }
  }
}

inline void MemoryAllocator::TakeBack(MediaSample* sample) noexcept {
  using namespace pool_word;
  std::uint64_t state = pool_.load(std::memory_order_relaxed);
  if (!ReturnGoesAround(state)) [[likely]] {
    sample->nextFree_.store(static_cast<std::uint32_t>(state & kHead), std::memory_order_relaxed);
    // Release: the sample's reset and its link come before the next lending of it. From here
    // on the sample may be lent again and the pool freed.
    if (pool_.compare_exchange_weak(state, Returned(state, sample->returnStep_),
                                    std::memory_order_release, std::memory_order_relaxed)) {
      return;
    }
  }
  TakeBackSlowly(sample);
}

inline HRESULT MemoryAllocator::Lend(MediaSample* sample, IMediaSample** out,
                                     REFERENCE_TIME* start, REFERENCE_TIME* stop) noexcept {
  // The sample is this caller's alone from here on; the borrower's reference is the first.
  // Its reference on this allocator is its place among the samples out.
  sample->SetOwnCount(1);
  *out = sample;
  // SetTime cannot fail: its S_OK is GetBuffer's.
  return start ? sample->SetTime(start, stop) : S_OK;
}

}  // namespace standin
