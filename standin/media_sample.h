// MediaSample: one buffer of a MemoryAllocator's pool, lent out as IMediaSample2.
//
// The allocator makes its samples with the pool and destroys them with it. A sample that
// GetBuffer lends starts with one reference, owned by the borrower, and holds a reference on
// its allocator, so the allocator outlives every sample that is out. The last Release gives
// the sample back (IMemAllocator::ReleaseBuffer), which resets every property, so nothing
// carries over from one use to the next.
//
// A receiving pin reads the properties of every sample through IMediaSample2, so that is the
// first identifier the lookup tries, and GetProperties fills the record in one pass.
//
// Requires of callers: a sample's properties are used by one thread at a time, whichever
// holds the sample; only AddRef and Release may be called from any thread.
#pragma once

#include <atomic>

#include "platform/com_ptr.h"
#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "standin/com_object.h"

namespace standin {

class MemoryAllocator;

class MediaSample final : public ComObject<MediaSample, IMediaSample2> {
 public:
  // Never part of an aggregate: its AddRef and Release reach its own count directly.
  static constexpr bool kStandsAlone = true;

  // The count is 0 while the sample is in the pool.
  MediaSample() noexcept : ComObject(nullptr, 0) {}
  ~MediaSample();

  IUnknown* Lookup(REFIID riid) noexcept;
  // The last Release gives the sample back to its allocator instead of deleting it.
  void LastReferenceGone() noexcept;

  // IMediaSample
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) noexcept override;
  LONG STDMETHODCALLTYPE GetSize() noexcept override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() noexcept override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL isSyncPoint) noexcept override;
  HRESULT STDMETHODCALLTYPE IsPreroll() noexcept override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL isPreroll) noexcept override;
  LONG STDMETHODCALLTYPE GetActualDataLength() noexcept override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) noexcept override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) noexcept override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() noexcept override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL isDiscontinuity) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) noexcept override;

  // IMediaSample2
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) noexcept override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties,
                                          const BYTE* pbProperties) noexcept override;

 private:
  friend class MemoryAllocator;

  // Called by the allocator while it makes the pool.
  void Bind(BYTE* buffer, LONG size) noexcept;
  // Called by the allocator, under its lock, when the sample comes back, before it can be lent
  // again. Hands back the media type the sample carried (null if none), for the allocator to
  // free once it has given up its lock.
  [[nodiscard]] AM_MEDIA_TYPE* ResetProperties() noexcept {
    flags_ = 0;
    start_ = 0;
    stop_ = 0;
    mediaTimeValid_ = false;
    mediaStart_ = 0;
    mediaStop_ = 0;
    actual_ = 0;
    streamId_ = AM_STREAM_MEDIA;
    typeSpecificFlags_ = 0;
    AM_MEDIA_TYPE* type = mediaType_;
    mediaType_ = nullptr;
    return type;
  }

  REFERENCE_TIME StopOrNext() const noexcept;
  // The AM_SAMPLE2_PROPERTIES record of the sample, all of it, at `record` (any alignment),
  // with cbData as given.
  void FillRecord(BYTE* record, DWORD cbData) const noexcept;

  // The allocator's reference for as long as the sample is out: set by GetBuffer, taken over
  // by the last Release.
  ComPtr<MemoryAllocator> allocator_;

  // Fixed by Bind when the pool is made, before any lending.
  BYTE* buffer_ = nullptr;  // not owned: the allocator's pool memory
  LONG size_ = 0;

  // The properties: used only by whoever holds the sample (see the header comment).
  DWORD flags_ = 0;  // AM_SAMPLE_* bits; TYPECHANGED is never stored, mediaType_ says it
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool mediaTimeValid_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  LONG actual_ = 0;
  AM_MEDIA_TYPE* mediaType_ = nullptr;  // owned task-memory copy; null when the type is unchanged
  DWORD streamId_ = AM_STREAM_MEDIA;
  DWORD typeSpecificFlags_ = 0;

  // Guarded by the owning allocator's lock_, which the lock annotations cannot name from
  // here (they know a lock by the expression that names it within one object), so they are
  // not annotated: only the allocator's _Locked functions touch them.
  MediaSample* nextFree_ = nullptr;  // not counted: the allocator's free list
  bool lent_ = false;
};

}  // namespace standin
