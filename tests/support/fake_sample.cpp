/*
 * Serves a media sample whose buffer, times, flags and type change are plain fields set by a test.
 * The same fields are readable through the single getters and, gathered into one record, through
 * GetProperties, so both routes describe one state. The setters of the interface return E_NOTIMPL;
 * a test changes the fields directly or calls CarryType.
 */
#include "tests/support/fake_sample.h"

#include <algorithm>
#include <cstring>

#include "platform/com_runtime.h"
#include "platform/guids.h"

// `emplace` discards any type carried before, so the new one is assigned to a fresh value.
void FakeSample::CarryType(const AM_MEDIA_TYPE& type) { typeChange.emplace().Assign(type); }

HRESULT FakeSample::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  // With offersSample2 off, IID_IMediaSample2 is refused and a caller has to use the single
  // getters.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMediaSample) ||
      (offersSample2 && IsEqualGUID(iid, IID_IMediaSample2))) {
    *out = static_cast<IMediaSample2*>(this);
    AddRefImpl();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT FakeSample::GetPointer(BYTE** buffer) noexcept {
  if (FAILED(getPointerResult)) return getPointerResult;
  *buffer = nullPointer ? nullptr : data.data();
  return S_OK;
}

LONG FakeSample::GetSize() noexcept { return static_cast<LONG>(data.size()); }

HRESULT FakeSample::GetTime(REFERENCE_TIME* timeStart, REFERENCE_TIME* timeEnd) noexcept {
  // `start` alone decides whether the sample has times; `stop` is not reported without it.
  if (!start) return VFW_E_SAMPLE_TIME_NOT_SET;
  *timeStart = *start;
  *timeEnd = stop;
  return S_OK;
}

HRESULT FakeSample::SetTime(REFERENCE_TIME*, REFERENCE_TIME*) noexcept { return E_NOTIMPL; }
HRESULT FakeSample::IsSyncPoint() noexcept { return syncPoint ? S_OK : S_FALSE; }
HRESULT FakeSample::SetSyncPoint(BOOL) noexcept { return E_NOTIMPL; }
HRESULT FakeSample::IsPreroll() noexcept { return preroll ? S_OK : S_FALSE; }
HRESULT FakeSample::SetPreroll(BOOL) noexcept { return E_NOTIMPL; }
LONG FakeSample::GetActualDataLength() noexcept {
  // A set actualLength is returned as it is, without comparing it with the buffer size.
  return actualLength ? *actualLength : static_cast<LONG>(data.size());
}
HRESULT FakeSample::SetActualDataLength(LONG) noexcept { return E_NOTIMPL; }

HRESULT FakeSample::GetMediaType(AM_MEDIA_TYPE** type) noexcept {
  // Runs before typeChange is examined, so a test can act in the middle of a read and affect its
  // answer.
  if (whileRead) whileRead();
  *type = nullptr;
  if (!typeChange) return S_FALSE;
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!record) return E_OUTOFMEMORY;
  // The caller receives its own copy in task memory and must free it, unlike the pointer that
  // GetProperties reports. If the copy fails, the record is freed here and `*type` stays null.
  if (FAILED(CopyMediaTypeOut(record, *typeChange))) {
    CoTaskMemFree(record);
    return E_OUTOFMEMORY;
  }
  *type = record;
  return S_OK;
}

HRESULT FakeSample::SetMediaType(AM_MEDIA_TYPE*) noexcept { return E_NOTIMPL; }
HRESULT FakeSample::IsDiscontinuity() noexcept { return discontinuity ? S_OK : S_FALSE; }
HRESULT FakeSample::SetDiscontinuity(BOOL) noexcept { return E_NOTIMPL; }
HRESULT FakeSample::GetMediaTime(LONGLONG*, LONGLONG*) noexcept { return VFW_E_MEDIA_TIME_NOT_SET; }
HRESULT FakeSample::SetMediaTime(LONGLONG*, LONGLONG*) noexcept { return E_NOTIMPL; }

HRESULT FakeSample::GetProperties(DWORD size, BYTE* properties) noexcept {
  if (whileRead) whileRead();
  if (FAILED(getPropertiesResult)) return getPropertiesResult;
  AM_SAMPLE2_PROPERTIES props{};
  props.cbData = sizeof(props);
  props.dwStreamId = streamId;
  if (syncPoint) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  if (preroll) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (discontinuity) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  if (start) {
    props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    props.tStart = *start;
    props.tStop = stop;
  }
  // Lets a test raise the type-change flag while pMediaType stays null.
  if (flagsTypeChangeWithoutType) props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  if (typeChange) {
    props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    props.pMediaType = &*typeChange;  // the sample's own, as a real sample reports it
  }
  props.pbBuffer = data.data();
  props.cbBuffer = static_cast<LONG>(data.size());
  props.lActual = GetActualDataLength();
  // Copies no more than the caller has room for: a size of 4 receives only cbData, which still
  // states the full record size.
  std::memcpy(properties, &props, std::min<DWORD>(size, sizeof(props)));
  return S_OK;
}

HRESULT FakeSample::SetProperties(DWORD, const BYTE*) noexcept { return E_NOTIMPL; }
