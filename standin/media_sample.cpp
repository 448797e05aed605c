// The pool's media samples (see media_sample.h).
#include "standin/media_sample.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/media_type_copy.h"
#include "standin/memory_allocator.h"

namespace standin {
namespace {

constexpr DWORD kTimeFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

// A record given to SetProperties must reach at least this far.
constexpr DWORD kLeastRecord =
    offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(AM_SAMPLE2_PROPERTIES::pMediaType);

constexpr bool RecordCovers(DWORD cbData, std::size_t offset, std::size_t size) noexcept {
  return cbData >= offset + size;
}

HRESULT FlagAnswer(DWORD flags, DWORD flag) noexcept { return (flags & flag) ? S_OK : S_FALSE; }

void SetFlag(DWORD& flags, DWORD flag, BOOL on) noexcept {
  flags = on ? (flags | flag) : (flags & ~flag);
}

}  // namespace

MediaSample::MediaSample() noexcept : ComObject(nullptr, 0) {
  // Padding too, since GetProperties hands out the record's bytes; the fields are only ever
  // written one by one.
  std::memset(&record_, 0, sizeof(record_));
  record_.cbData = sizeof(record_);
  record_.dwStreamId = AM_STREAM_MEDIA;
}

MediaSample::~MediaSample() { FreeTaskMediaType(record_.pMediaType); }

IUnknown* MediaSample::Lookup(REFIID riid) noexcept {
  if (SameGuid(riid, IID_IMediaSample2) || SameGuid(riid, IID_IMediaSample)) {
    return static_cast<IMediaSample2*>(this);
  }
  return nullptr;
}

inline void MediaSample::LastReferenceGone() noexcept {
  // This thread's alone until TakeBack links it in, and still counted out, so the pool and the
  // allocator stay meanwhile: the left type is given back first (its pUnk may call anywhere,
  // this allocator included). Nothing of `this` is touched after TakeBack, which may free it.
  if (AM_MEDIA_TYPE* left = ResetProperties()) FreeLeftType(left);
  owner_->TakeBack(this);
}

void MediaSample::FreeLeftType(AM_MEDIA_TYPE* type) noexcept { FreeTaskMediaType(type); }

// A sample with a start and no stop reports the stop one unit after the start.
REFERENCE_TIME MediaSample::StopOrNext() const noexcept {
  if (Flags() & AM_SAMPLE_STOPVALID) return record_.tStop;
  const REFERENCE_TIME start = record_.tStart;
  return start < std::numeric_limits<REFERENCE_TIME>::max() ? start + 1 : start;
}

HRESULT MediaSample::GetPointer(BYTE** ppBuffer) noexcept {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = record_.pbBuffer;
  return S_OK;
}

LONG MediaSample::GetSize() noexcept { return record_.cbBuffer; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept {
  if (!pStart || !pEnd) return E_POINTER;
  if (!(Flags() & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pStart = record_.tStart;
  *pEnd = StopOrNext();
  return (Flags() & AM_SAMPLE_STOPVALID) ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept {
  // Each field written once: every sample on its way downstream is given its times.
  const DWORD untimed = Flags() & ~kTimeFlags;
  if (!pStart) {
    record_.dwSampleFlags = untimed;
    record_.tStart = 0;
    record_.tStop = 0;
    return S_OK;
  }
  record_.tStart = *pStart;
  if (pEnd) {
    record_.tStop = *pEnd;
    record_.dwSampleFlags = untimed | kTimeFlags;
  } else {
    record_.dwSampleFlags = untimed | AM_SAMPLE_TIMEVALID;
    record_.tStop = StopOrNext();
  }
  return S_OK;
}

HRESULT MediaSample::IsSyncPoint() noexcept { return FlagAnswer(Flags(), AM_SAMPLE_SPLICEPOINT); }

HRESULT MediaSample::SetSyncPoint(BOOL isSyncPoint) noexcept {
  SetFlag(record_.dwSampleFlags, AM_SAMPLE_SPLICEPOINT, isSyncPoint);
  return S_OK;
}

HRESULT MediaSample::IsPreroll() noexcept { return FlagAnswer(Flags(), AM_SAMPLE_PREROLL); }

HRESULT MediaSample::SetPreroll(BOOL isPreroll) noexcept {
  SetFlag(record_.dwSampleFlags, AM_SAMPLE_PREROLL, isPreroll);
  return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() noexcept {
  return FlagAnswer(Flags(), AM_SAMPLE_DATADISCONTINUITY);
}

HRESULT MediaSample::SetDiscontinuity(BOOL isDiscontinuity) noexcept {
  SetFlag(record_.dwSampleFlags, AM_SAMPLE_DATADISCONTINUITY, isDiscontinuity);
  return S_OK;
}

LONG MediaSample::GetActualDataLength() noexcept { return record_.lActual; }

HRESULT MediaSample::SetActualDataLength(LONG length) noexcept {
  if (length < 0) return E_INVALIDARG;
  if (length > record_.cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  record_.lActual = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) noexcept {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!record_.pMediaType) return S_FALSE;
  return CopyMediaTypeToTaskMemory(*record_.pMediaType, ppMediaType);
}

void MediaSample::TakeType(AM_MEDIA_TYPE* copy) noexcept {
  FreeTaskMediaType(std::exchange(record_.pMediaType, copy));
  SetFlag(record_.dwSampleFlags, AM_SAMPLE_TYPECHANGED, copy != nullptr);
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) noexcept {
  AM_MEDIA_TYPE* copy = nullptr;
  if (pMediaType) {
    // On failure the sample keeps the type it had.
    const HRESULT hr = CopyMediaTypeToTaskMemory(*pMediaType, &copy);
    if (FAILED(hr)) return hr;
  }
  TakeType(copy);
  return S_OK;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) noexcept {
  if (!pStart || !pEnd) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *pStart = mediaStart_;
  *pEnd = mediaStop_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) noexcept {
  if (!pStart) {
    mediaTimeValid_ = false;
    mediaStart_ = 0;
    mediaStop_ = 0;
    return S_OK;
  }
  if (!pEnd) return E_POINTER;
  mediaStart_ = *pStart;
  mediaStop_ = *pEnd;
  mediaTimeValid_ = true;
  return S_OK;
}

HRESULT MediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) noexcept {
  // The caller's bytes need not be aligned for the record: copied, not assigned. The type is
  // the sample's own, valid while the caller holds the sample and leaves it unchanged.
  if (cbProperties == sizeof(AM_SAMPLE2_PROPERTIES)) {
    // The whole record, which is what a receiving pin asks for every sample, first; its cbData
    // is the record's size already.
    if (!pbProperties) return E_POINTER;
    std::memcpy(pbProperties, &record_, sizeof(record_));
    return S_OK;
  }
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES record;
  std::memcpy(&record, &record_, sizeof(record));
  record.cbData = cbProperties;
  std::memcpy(pbProperties, &record, cbProperties);
  return S_OK;
}

HRESULT MediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) noexcept {
  if (cbProperties < kLeastRecord || cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) {
    return E_INVALIDARG;
  }
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES given;
  std::memset(&given, 0, sizeof(given));
  // Copied, not cast: the caller's bytes need not be aligned for the record.
  std::memcpy(&given, pbProperties, cbProperties);
  if (given.cbData < kLeastRecord || given.cbData > cbProperties) return E_INVALIDARG;
  if (RecordCovers(given.cbData, offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                   sizeof(given.pbBuffer)) &&
      given.pbBuffer != record_.pbBuffer) {
    return E_INVALIDARG;
  }
  if (RecordCovers(given.cbData, offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer),
                   sizeof(given.cbBuffer)) &&
      given.cbBuffer != record_.cbBuffer) {
    return E_INVALIDARG;
  }
  if (given.lActual < 0 || given.lActual > record_.cbBuffer) return VFW_E_BUFFER_OVERFLOW;

  // Everything that can fail comes before the first change, so a refusal changes nothing.
  AM_MEDIA_TYPE* type = nullptr;
  if (given.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (!given.pMediaType) return E_INVALIDARG;
    const HRESULT hr = CopyMediaTypeToTaskMemory(*given.pMediaType, &type);
    if (FAILED(hr)) return hr;
  }
  DWORD flags = given.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED;
  // A stop time means nothing without a start time.
  if (!(flags & AM_SAMPLE_TIMEVALID)) flags &= ~AM_SAMPLE_STOPVALID;
  record_.dwSampleFlags = flags;
  TakeType(type);
  record_.tStart = given.tStart;
  record_.tStop = given.tStop;
  record_.lActual = given.lActual;
  record_.dwStreamId = given.dwStreamId;
  record_.dwTypeSpecificFlags = given.dwTypeSpecificFlags;
  return S_OK;
}

}  // namespace standin
