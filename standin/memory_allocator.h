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
//   never hold it.
// - GetBuffer's AM_GBF_PREVFRAMESKIPPED and AM_GBF_NOTASYNCPOINT change nothing: a lent
//   sample is never a sync point until its holder says so.
// - ReleaseBuffer answers E_INVALIDARG for a sample that is not one of this pool's, out.
//
// Every sample passes GetBuffer and its last Release (or ReleaseBuffer) once per use, so each
// takes the lock once, finds its sample without a search (the pool's samples lie in one array)
// and wakes a waiting GetBuffer only when there is one. The way back from a sample's last
// Release is inline (below), down to the free list; waiting, waking and freeing the pool are
// out of line.
#pragma once

#include <cstdint>

#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "standin/com_object.h"
#include "standin/futex_lock.h"
#include "standin/media_sample.h"
#include "standin/mutex.h"
#include "platform/thread_annotations.h"

namespace standin {

class MemoryAllocator final : public ComObject<MemoryAllocator, IMemAllocator> {
 public:
  // Create refuses aggregation: every sample lent takes and gives back a reference directly.
  static constexpr bool kStandsAlone = true;

  // The creation function of CoCreateInstance's class table: refuses aggregation; on success
  // *object holds the caller's one reference.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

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
  friend ComObject;  // deletes the allocator when its last reference goes
  friend MediaSample;  // gives itself back with TakeBack

  MemoryAllocator() noexcept;
  ~MemoryAllocator();

  HRESULT MakePool_Locked() noexcept REQUIRES(lock_);
  // Also called by the destructor, when no other thread can reach the pool.
  [[gnu::cold]] void FreePool_Locked() noexcept REQUIRES(lock_);
  // The first free sample, marked as out; null when the pool is uncommitted or all out.
  MediaSample* TakeFree_Locked() noexcept REQUIRES(lock_);
  // GetBuffer when TakeFree_Locked found nothing: takes lock_ again and waits (unless
  // AM_GBF_NOWAIT) until a sample is free. S_OK with *sample taken, or the failure to return.
  [[gnu::cold, gnu::noinline]] HRESULT WaitForSample(DWORD flags, MediaSample** sample) noexcept;
  // Waits until a sample is free: S_OK with one on the free list, or the failure to return.
  // Gives up lock_ while it sleeps.
  HRESULT WaitForFreeSample_Locked(DWORD flags) noexcept REQUIRES(lock_);
  [[gnu::cold, gnu::noinline]] void WakeOneWaiter_Locked() noexcept REQUIRES(lock_);
  // The pool's sample at this address if it is out, found without a search; null otherwise.
  MediaSample* LentSample_Locked(IMediaSample* sample) const noexcept REQUIRES(lock_);
  // Gives back a sample whose last reference is gone: ReleaseBuffer without the search, since
  // the sample is known to be this pool's. The caller holds the sample's reference on this
  // allocator until the call has returned (it may free the pool, the sample with it).
  void TakeBack(MediaSample* sample) noexcept;
  // Puts a sample that is out back on the free list (or frees the pool it ends); hands back
  // the media type it carried, for FreeLeftType once lock_ is given up.
  [[nodiscard]] AM_MEDIA_TYPE* Return_Locked(MediaSample* sample) noexcept REQUIRES(lock_);
  [[gnu::cold, gnu::noinline]] static void FreeLeftType(AM_MEDIA_TYPE* type) noexcept;

  FutexLock lock_;
  // Woken under lock_ when a sample comes back while a GetBuffer waits (one waiter) and on
  // Decommit (all).
  FutexWaitWord sampleReturned_;

  ALLOCATOR_PROPERTIES properties_ GUARDED_BY(lock_);
  bool committed_ GUARDED_BY(lock_) = false;
  // Counts Decommit calls, so that a GetBuffer that waited through a Decommit fails even if a
  // Commit followed before it woke.
  ULONG decommits_ GUARDED_BY(lock_) = 0;
  // The pool exists from Commit until it is freed; while it exists uncommitted, samples are
  // out and the last to come back frees it. samples_ is owned (new[]), properties_.cBuffers
  // of them; each sample's nextFree_ and lent_ are guarded by lock_ too.
  MediaSample* samples_ GUARDED_BY(lock_) = nullptr;
  LONG poolSize_ GUARDED_BY(lock_) = 0;       // samples in samples_
  BYTE* memory_ GUARDED_BY(lock_) = nullptr;  // owned task memory holding every buffer
  // Not counted: linked through MediaSample::nextFree_.
  MediaSample* freeList_ GUARDED_BY(lock_) = nullptr;
  LONG outstanding_ GUARDED_BY(lock_) = 0;  // samples lent and not yet back
  LONG waiters_ GUARDED_BY(lock_) = 0;      // GetBuffer calls waiting for a sample to come back
};

inline MediaSample* MemoryAllocator::TakeFree_Locked() noexcept {
  MediaSample* sample = freeList_;
  if (!committed_ || !sample) return nullptr;
  freeList_ = sample->nextFree_;
  sample->nextFree_ = nullptr;
  sample->lent_ = true;
  ++outstanding_;
  return sample;
}

inline void MemoryAllocator::TakeBack(MediaSample* sample) noexcept {
  AM_MEDIA_TYPE* leftType = nullptr;
  {
    MutexLock hold(&lock_);
    // Out unless ReleaseBuffer was called for it while its borrower still held it.
    if (!sample->lent_) return;
    leftType = Return_Locked(sample);
  }
  if (leftType) FreeLeftType(leftType);
}

inline AM_MEDIA_TYPE* MemoryAllocator::Return_Locked(MediaSample* sample) noexcept {
  AM_MEDIA_TYPE* leftType = sample->ResetProperties();
  sample->lent_ = false;
  if (--outstanding_ == 0 && !committed_) {
    // The last sample of a decommitted pool; this frees `sample` too.
    FreePool_Locked();
    return leftType;
  }
  sample->nextFree_ = freeList_;
  freeList_ = sample;
  if (waiters_ > 0) WakeOneWaiter_Locked();
  return leftType;
}

}  // namespace standin
