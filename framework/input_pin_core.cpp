#include "framework/input_pin_core.h"

#include "framework/default_allocator.h"
#include "framework/filter_core.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

// A copy of `type` in task memory for the pin to hold: S_OK, or E_OUTOFMEMORY with nothing
// allocated. Out of the way of the samples that change no type.
[[gnu::cold, gnu::noinline]] HRESULT CopyReceivedType(const AM_MEDIA_TYPE& type,
                                                     AM_MEDIA_TYPE** out) noexcept {
  *out = nullptr;
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!record) return E_OUTOFMEMORY;
  HRESULT hr = CopyMediaTypeOut(record, type);
  if (FAILED(hr)) {
    CoTaskMemFree(record);
    return hr;
  }
  *out = record;
  return S_OK;
}

}  // namespace

InputPinCore::InputPinCore(const char* objectName, FilterCore* filter, CritSection* lock,
                           HRESULT* result, const WCHAR* name) noexcept
    : PinCore(objectName, filter, lock, result, name, PINDIR_INPUT) {}

InputPinCore::~InputPinCore() { DisposeReceivedType(); }

HRESULT InputPinCore::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (IUnknown* part = FindOffered({{&IID_IMemInputPin, MemInputPin()}}, iid))
    return HandOutInterface(part, out);
  return PinCore::InnerQueryInterface(iid, out);
}

HRESULT InputPinCore::Deactivate() noexcept {
  // The filter's Stop holds the lock already; taking it again makes the guard visible here.
  ScopedLock hold(lock);
  ClearRuntimeError();
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  flushing = false;
  return allocator->Decommit();
}

HRESULT InputPinCore::ReleasePeer() noexcept {
  if (!allocator) return S_OK;
  HRESULT hr = allocator->Decommit();
  if (FAILED(hr)) return hr;
  allocator.reset();
  return S_OK;
}

HRESULT InputPinCore::GetAllocator(IMemAllocator** out) noexcept {
  if (!out) return E_POINTER;
  ScopedLock hold(lock);
  if (!allocator) {
    HRESULT hr = MakeDefaultAllocator(allocator.put());
    if (FAILED(hr)) return hr;
  }
  return allocator.CopyTo(out);
}

HRESULT InputPinCore::NotifyAllocator(IMemAllocator* chosen, BOOL readOnlyFlag) noexcept {
  if (!chosen) return E_POINTER;
  ScopedLock hold(lock);
  allocator.assign(chosen);
  readOnly = static_cast<BYTE>(readOnlyFlag);
  return S_OK;
}

HRESULT InputPinCore::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) noexcept {
  return E_NOTIMPL;
}

void InputPinCore::DisposeReceivedType() noexcept {
  if (!sampleProps.pMediaType) return;
  DisposeMediaTypeRecord(sampleProps.pMediaType);
  sampleProps.pMediaType = nullptr;
}

HRESULT InputPinCore::RecordWithoutMediaSample2(IMediaSample* sample, ULONG stream) noexcept {
  sampleProps.cbData = sizeof(sampleProps);
  sampleProps.dwTypeSpecificFlags = 0;
  sampleProps.dwStreamId = AM_STREAM_MEDIA;
  sampleProps.dwSampleFlags = 0;
  if (sample->IsDiscontinuity() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  if (sample->IsPreroll() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (sample->IsSyncPoint() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  if (SUCCEEDED(sample->GetTime(&sampleProps.tStart, &sampleProps.tStop)))
    sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  // The record the sample hands out is the pin's to keep and give back. A type change that
  // cannot be read refuses the sample: converted as if it had none, it would be read wrongly.
  HRESULT hr = sample->GetMediaType(&sampleProps.pMediaType);
  if (FAILED(hr)) {
    sampleProps.pMediaType = nullptr;  // a failed call hands out nothing
    return hr;
  }
  if (hr == S_OK) {
    sampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  } else {
    DisposeReceivedType();  // no change, whatever it handed out
  }
  sampleProps.pbBuffer = nullptr;
  sample->GetPointer(&sampleProps.pbBuffer);
  sampleProps.lActual = sample->GetActualDataLength();
  sampleProps.cbBuffer = sample->GetSize();
  if (!(sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  return AcceptTypeChange(nullptr, stream);
}

HRESULT InputPinCore::AcceptTypeChange(const AM_MEDIA_TYPE* reported, ULONG stream) noexcept {
  // A record that names a format block it does not have (a length, no pointer) cannot be
  // copied or read: no copy is kept, and it is refused below like a change without a type.
  if (!sampleProps.pMediaType && reported && (reported->pbFormat || reported->cbFormat == 0)) {
    HRESULT hr = CopyReceivedType(*reported, &sampleProps.pMediaType);
    if (FAILED(hr)) return hr;
  }
  // A type change without a type cannot be checked: it is refused like a type that does not fit.
  if (sampleProps.pMediaType && CheckType(sampleProps.pMediaType) == S_OK) return S_OK;

  // When the stream was stopped or flushed while this sample was checked, the refusal is this
  // sample's alone: an error, an end of stream or an abort now would hit the stream after it.
  if (RaiseRuntimeError(stream)) {
    PinInterface()->EndOfStream();
    filter->PostGraphEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  }
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT InputPinCore::Receive(IMediaSample* sample) noexcept { return CheckAndRecord(sample); }

HRESULT InputPinCore::ReceiveMultiple(IMediaSample** samples, LONG count,
                                      LONG* processed) noexcept {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  for (LONG i = 0; i < count; ++i) {
    HRESULT hr = MemInputPin()->Receive(samples[i]);
    if (hr != S_OK) return hr;
    ++*processed;
  }
  return S_OK;
}

HRESULT InputPinCore::ReceiveCanBlock() noexcept {
  const LONG pinCount = filter->PinCount();
  LONG connectedOutputs = 0;
  for (LONG index = 0; index < pinCount; ++index) {
    PinCore* pin = filter->PinAt(index);
    if (!pin) continue;
    PIN_DIRECTION pinDirection;
    HRESULT hr = pin->PinInterface()->QueryDirection(&pinDirection);
    if (FAILED(hr)) return hr;
    if (pinDirection == PINDIR_INPUT) continue;

    ComPtr<IPin> downstream;
    if (FAILED(pin->PinInterface()->ConnectedTo(downstream.put()))) continue;
    ++connectedOutputs;
    ComPtr<IMemInputPin> downstreamInput;
    hr = QueryInto(downstream.get(), IID_IMemInputPin, downstreamInput);
    downstream.reset();
    if (FAILED(hr)) return S_OK;
    if (downstreamInput->ReceiveCanBlock() != S_FALSE) return S_OK;
  }
  return connectedOutputs > 0 ? S_FALSE : S_OK;
}

HRESULT InputPinCore::Notify(IBaseFilter* sender, Quality) noexcept {
  return sender ? S_OK : E_POINTER;
}

HRESULT InputPinCore::PassQualityUpstream(const Quality& message) noexcept {
  IBaseFilter* self = filter ? filter->BaseFilter() : nullptr;
  if (IQualityControl* sink = qualitySink.load()) return sink->Notify(self, message);
  // Through a reference of its own: this takes no lock, and the pin may be disconnected.
  const ComPtr<IPin> upstreamPin = peer.Held();
  if (!upstreamPin) return VFW_E_NOT_FOUND;
  ComPtr<IQualityControl> upstream;
  if (FAILED(QueryInto(upstreamPin.get(), IID_IQualityControl, upstream))) return VFW_E_NOT_FOUND;
  return upstream->Notify(self, message);
}

HRESULT InputPinCore::BeginFlushStep() noexcept {
  ScopedLock hold(lock);
  flushing = true;
  return S_OK;
}

HRESULT InputPinCore::EndFlushStep() noexcept {
  ScopedLock hold(lock);
  flushing = false;
  ClearRuntimeError();
  return S_OK;
}
