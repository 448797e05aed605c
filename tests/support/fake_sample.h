// FakeSample: a media sample whose answers a test sets, for the cases the real allocator's
// samples do not show: a sample without IMediaSample2, one whose calls fail, one that
// carries a media type change. GetMediaType hands out a record in task memory as a real
// sample does, and fails with E_OUTOFMEMORY, handing out nothing, when that memory runs out.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "framework/media_type.h"
#include "platform/sample_interfaces.h"
#include "tests/support/fake_objects.h"

class FakeSample final : public IMediaSample2, public FakeRefCount {
 public:
  std::vector<BYTE> data;
  bool offersSample2 = true;
  HRESULT getPointerResult = S_OK;
  HRESULT getPropertiesResult = S_OK;
  std::optional<REFERENCE_TIME> start;  // with a value, GetTime succeeds
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool preroll = false;
  bool discontinuity = false;
  DWORD streamId = AM_STREAM_MEDIA;
  std::optional<MediaTypeValue> typeChange;  // with a value, GetMediaType hands out a copy
  bool flagsTypeChangeWithoutType = false;   // GetProperties says TYPECHANGED, gives no type
  std::optional<LONG> actualLength;          // what GetActualDataLength reports instead of the
                                             // size of `data` (a sample breaking its contract)
  bool nullPointer = false;                  // GetPointer succeeds with a null pointer (another
                                             // broken contract)
  // Runs, when set, each time GetProperties or GetMediaType is asked: while the receiving pin
  // reads the sample, after its stream checks and before its type check.
  std::function<void()> whileRead;

  // Emplaces a type change built from a plain record (copied).
  void CarryType(const AM_MEDIA_TYPE& type);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) noexcept override;
  LONG STDMETHODCALLTYPE GetSize() noexcept override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* timeStart,
                                    REFERENCE_TIME* timeEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) noexcept override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() noexcept override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) noexcept override;
  HRESULT STDMETHODCALLTYPE IsPreroll() noexcept override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) noexcept override;
  LONG STDMETHODCALLTYPE GetActualDataLength() noexcept override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) noexcept override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) noexcept override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() noexcept override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) noexcept override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) noexcept override;
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) noexcept override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD, const BYTE*) noexcept override;
};
