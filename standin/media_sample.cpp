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

// One field of a record at `offset` in bytes of any alignment.
template <class T>
void StoreField(BYTE* record, std::size_t offset, const T& value) noexcept {
  std::memcpy(record + offset, &value, sizeof(value));
}

HRESULT FlagAnswer(DWORD flags, DWORD flag) noexcept { return (flags & flag) ? S_OK : S_FALSE; }

void SetFlag(DWORD& flags, DWORD flag, BOOL on) noexcept {
  flags = on ? (flags | flag) : (flags & ~flag);
}

}  // namespace

MediaSample::~MediaSample() { FreeTaskMediaType(mediaType_); }

IUnknown* MediaSample::Lookup(REFIID riid) noexcept {
  if (SameGuid(riid, IID_IMediaSample2) || SameGuid(riid, IID_IMediaSample)) {
    return static_cast<IMediaSample2*>(this);
  }
  return nullptr;
}

void MediaSample::LastReferenceGone() noexcept {
  // This thread's alone until TakeBack links it in, and still counted out, so the pool and the
  // allocator stay meanwhile: the left type is given back first (its pUnk may call anywhere,
  // this allocator included). Nothing of `this` is touched after TakeBack, which may free it.
  if (AM_MEDIA_TYPE* left = ResetProperties()) FreeLeftType(left);
  owner_->TakeBack(this);
}

void MediaSample::FreeLeftType(AM_MEDIA_TYPE* type) noexcept { FreeTaskMediaType(type); }

// A sample with a start and no stop reports the stop one unit after the start.
REFERENCE_TIME MediaSample::StopOrNext() const noexcept {
  if (flags_ & AM_SAMPLE_STOPVALID) return stop_;
  return start_ < std::numeric_limits<REFERENCE_TIME>::max() ? start_ + 1 : start_;
}

HRESULT MediaSample::GetPointer(BYTE** ppBuffer) noexcept {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = buffer_;
  return S_OK;
}

LONG MediaSample::GetSize() noexcept { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept {
  if (!pStart || !pEnd) return E_POINTER;
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pStart = start_;
  *pEnd = StopOrNext();
  return (flags_ & AM_SAMPLE_STOPVALID) ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) noexcept {
  // Each field written once: every sample on its way downstream is given its times.
  const DWORD untimed = flags_ & ~kTimeFlags;
  if (!pStart) {
    flags_ = untimed;
    start_ = 0;
    stop_ = 0;
    return S_OK;
  }
  start_ = *pStart;
  if (pEnd) {
    stop_ = *pEnd;
    flags_ = untimed | kTimeFlags;
  } else {
    flags_ = untimed | AM_SAMPLE_TIMEVALID;
    stop_ = StopOrNext();
  }
  return S_OK;
}

HRESULT MediaSample::IsSyncPoint() noexcept { return FlagAnswer(flags_, AM_SAMPLE_SPLICEPOINT); }

HRESULT MediaSample::SetSyncPoint(BOOL isSyncPoint) noexcept {
  SetFlag(flags_, AM_SAMPLE_SPLICEPOINT, isSyncPoint);
  return S_OK;
}

HRESULT MediaSample::IsPreroll() noexcept { return FlagAnswer(flags_, AM_SAMPLE_PREROLL); }

HRESULT MediaSample::SetPreroll(BOOL isPreroll) noexcept {
  SetFlag(flags_, AM_SAMPLE_PREROLL, isPreroll);
  return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() noexcept {
  return FlagAnswer(flags_, AM_SAMPLE_DATADISCONTINUITY);
}

HRESULT MediaSample::SetDiscontinuity(BOOL isDiscontinuity) noexcept {
  SetFlag(flags_, AM_SAMPLE_DATADISCONTINUITY, isDiscontinuity);
  return S_OK;
}

LONG MediaSample::GetActualDataLength() noexcept { return actual_; }

HRESULT MediaSample::SetActualDataLength(LONG length) noexcept {
  if (length < 0) return E_INVALIDARG;
  if (length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) noexcept {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!mediaType_) return S_FALSE;
  return CopyMediaTypeToTaskMemory(*mediaType_, ppMediaType);
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) noexcept {
  AM_MEDIA_TYPE* copy = nullptr;
  if (pMediaType) {
    // On failure the sample keeps the type it had.
    const HRESULT hr = CopyMediaTypeToTaskMemory(*pMediaType, &copy);
    if (FAILED(hr)) return hr;
  }
  FreeTaskMediaType(std::exchange(mediaType_, copy));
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
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  if (cbProperties == sizeof(AM_SAMPLE2_PROPERTIES)) {
    // The whole record, which is what a receiving pin asks for every sample: written in place,
    // without a record of its own to fill and copy.
    FillRecord(pbProperties, cbProperties);
    return S_OK;
  }
  BYTE record[sizeof(AM_SAMPLE2_PROPERTIES)];
  FillRecord(record, cbProperties);
  std::memcpy(pbProperties, record, cbProperties);
  return S_OK;
}

void MediaSample::FillRecord(BYTE* record, DWORD cbData) const noexcept {
  // Padding too, since the caller gets the bytes. The caller's bytes need not be aligned for
  // the record, so each field is stored as bytes at its offset.
  std::memset(record, 0, sizeof(AM_SAMPLE2_PROPERTIES));
  const DWORD sampleFlags = flags_ | (mediaType_ ? AM_SAMPLE_TYPECHANGED : 0);
  // The sample's own type, valid while the caller holds the sample and leaves it unchanged.
  AM_MEDIA_TYPE* const type = mediaType_;
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, cbData), cbData);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), typeSpecificFlags_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sampleFlags);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, lActual), actual_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, tStart), start_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, tStop), stop_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), streamId_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), type);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), buffer_);
  StoreField(record, offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), size_);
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
      given.pbBuffer != buffer_) {
    return E_INVALIDARG;
  }
  if (RecordCovers(given.cbData, offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer),
                   sizeof(given.cbBuffer)) &&
      given.cbBuffer != size_) {
    return E_INVALIDARG;
  }
  if (given.lActual < 0 || given.lActual > size_) return VFW_E_BUFFER_OVERFLOW;

  // Everything that can fail comes before the first change, so a refusal changes nothing.
  AM_MEDIA_TYPE* type = nullptr;
  if (given.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (!given.pMediaType) return E_INVALIDARG;
    const HRESULT hr = CopyMediaTypeToTaskMemory(*given.pMediaType, &type);
    if (FAILED(hr)) return hr;
  }
  FreeTaskMediaType(std::exchange(mediaType_, type));
  flags_ = given.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED;
  // A stop time means nothing without a start time.
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) flags_ &= ~AM_SAMPLE_STOPVALID;
  start_ = given.tStart;
  stop_ = given.tStop;
  actual_ = given.lActual;
  streamId_ = given.dwStreamId;
  typeSpecificFlags_ = given.dwTypeSpecificFlags;
  return S_OK;
}

}  // namespace standin
