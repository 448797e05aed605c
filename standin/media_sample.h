// MediaSample: one buffer of a MemoryAllocator's pool, lent out as IMediaSample2.
//
// The allocator makes its samples for its first pool (again for a pool that needs more) and
// destroys them with itself; a pool binds them to its buffers. A sample that GetBuffer lends
// starts with one reference, owned by the borrower, and counts among the allocator's samples
// out, which keeps the allocator alive. The last Release resets every property, so nothing
// carries over from one use to the next, and gives the sample back to the allocator.
//
// The count takes the sole holder's shortcut (standin/com_object.h): a sample is mostly held
// by one reference at a time, handed from filter to filter, so its last Release changes the
// count without a locked instruction. AddRef always takes one: the one holder may lend its
// reference to receivers on other threads that each AddRef it at once.
//
// A receiving pin reads the properties of every sample through IMediaSample2, so that is the
// first identifier the lookup tries, and the sample keeps its properties in that record's own
// layout, so that GetProperties copies them in one piece.
//
// Requires of callers: a sample's properties are used by one thread at a time, whichever
// holds the sample; only AddRef and Release may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "standin/com_object.h"

namespace standin {

class MemoryAllocator;

class MediaSample final : public ComObject<MediaSample, IMediaSample2> {
 public:
  // Never part of an aggregate: its AddRef and Release reach its own count directly.
  static constexpr bool kStandsAlone = true;
  // Nothing reaches a sample without a counted reference: the allocator only reads its count
  // (ReleaseBuffer) and sets it when it lends the sample.
  static constexpr bool kSoleHolderShortcut = true;

  // The count is 0 while the sample is in the pool.
  MediaSample() noexcept;
  ~MediaSample();

  IUnknown* Lookup(REFIID riid) noexcept;
  // The last Release resets the sample and gives it back to its allocator instead of deleting
  // it.
  [[gnu::always_inline]] inline void LastReferenceGone() noexcept;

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

  // Called by the allocator, under its lock, when it makes the sample (Adopt) and each pool
  // (Bind), while no other thread can reach the sample.
  void Adopt(MemoryAllocator* owner, std::uint64_t returnStep) noexcept {
    owner_ = owner;
    returnStep_ = returnStep;
  }
  void Bind(BYTE* buffer, LONG size) noexcept {
    record_.pbBuffer = buffer;
    record_.cbBuffer = size;
  }
  // Called by the last Release, before the sample goes back. Hands back the media type the
  // sample carried (null if none), to be freed before the return. Field by field, so that the
  // record's padding stays as the constructor cleared it.
  [[nodiscard]] AM_MEDIA_TYPE* ResetProperties() noexcept {
    record_.dwTypeSpecificFlags = 0;
    record_.dwSampleFlags = 0;
    record_.lActual = 0;
    record_.tStart = 0;
    record_.tStop = 0;
    record_.dwStreamId = AM_STREAM_MEDIA;
    AM_MEDIA_TYPE* type = record_.pMediaType;
    record_.pMediaType = nullptr;
    mediaTimeValid_ = false;
    mediaStart_ = 0;
    mediaStop_ = 0;
    return type;
  }

  REFERENCE_TIME StopOrNext() const noexcept;
  DWORD Flags() const noexcept { return record_.dwSampleFlags; }
  // Gives back the type the sample carried and takes on `copy` (owned, or null for none).
  void TakeType(AM_MEDIA_TYPE* copy) noexcept;
  [[gnu::cold, gnu::noinline]] static void FreeLeftType(AM_MEDIA_TYPE* type) noexcept;

  // Fixed by Adopt: the allocator, not counted (it outlives its samples, see above), and what
  // this sample's return adds to the pool's state (pool_word::ReturnStep of its place in the
  // allocator's array, 1 for the first).
  MemoryAllocator* owner_ = nullptr;
  std::uint64_t returnStep_ = 0;

  // The properties as GetProperties hands them out, so that the whole record is one copy.
  // Used only by whoever holds the sample (see the header comment); pbBuffer (not owned: the
  // allocator's pool memory) and cbBuffer are fixed by Bind when a pool is made, before any
  // lending of it. cbData is the record's size. dwSampleFlags has AM_SAMPLE_TYPECHANGED
  // exactly while pMediaType, the sample's own task-memory copy of a changed type, is set.
  AM_SAMPLE2_PROPERTIES record_;
  bool mediaTimeValid_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;

  // The place of the next sample on the allocator's free list, 0 for none. Atomic: written by
  // whoever returns the sample (or makes the pool) before the pool's state publishes it, and
  // read by any GetBuffer that finds the sample first on the list, also one whose view of the
  // list is already out of date (its compare-and-swap then fails).
  std::atomic<std::uint32_t> nextFree_{0};
};

}  // namespace standin
