#include "framework/input_pin_core.h"

#include "framework/filter_core.h"
#include "framework/default_allocator.h"
#include "platform/guids.h"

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
  runtimeError = false;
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

HRESULT InputPinCore::CanStream() noexcept {
  if (flushing) return S_FALSE;
  if (FilterStopped()) return VFW_E_WRONG_STATE;
  if (runtimeError) return VFW_E_RUNTIME_ERROR;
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
  if (ownsReceivedType) DisposeMediaTypeRecord(sampleProps.pMediaType);
  ownsReceivedType = false;
  sampleProps.pMediaType = nullptr;
}

void InputPinCore::RecordThroughMediaSample(IMediaSample* sample) noexcept {
  sampleProps.cbData = sizeof(sampleProps);
  sampleProps.dwTypeSpecificFlags = 0;
  sampleProps.dwStreamId = AM_STREAM_MEDIA;
  sampleProps.dwSampleFlags = 0;
  if (sample->IsDiscontinuity() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  if (sample->IsPreroll() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (sample->IsSyncPoint() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  if (SUCCEEDED(sample->GetTime(&sampleProps.tStart, &sampleProps.tStop)))
    sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  if (sample->GetMediaType(&sampleProps.pMediaType) == S_OK)
    sampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  // Whatever record the sample handed out is ours to give back.
  ownsReceivedType = sampleProps.pMediaType != nullptr;
  sampleProps.pbBuffer = nullptr;
  sample->GetPointer(&sampleProps.pbBuffer);
  sampleProps.lActual = sample->GetActualDataLength();
  sampleProps.cbBuffer = sample->GetSize();
}

HRESULT InputPinCore::Receive(IMediaSample* sample) noexcept {
  if (!sample) return E_POINTER;
  HRESULT hr = CanStream();
  if (hr != S_OK) return hr;

  // The previous sample's type record is replaced now; a stream of type changes leaks none.
  DisposeReceivedType();
  ComPtr<IMediaSample2> sample2;
  if (SUCCEEDED(QueryInto(sample, IID_IMediaSample2, sample2))) {
    // The type it reports belongs to the sample.
    hr = sample2->GetProperties(sizeof(sampleProps), reinterpret_cast<BYTE*>(&sampleProps));
    sample2.reset();
    if (FAILED(hr)) {
      sampleProps.pMediaType = nullptr;
      return hr;
    }
  } else {
    RecordThroughMediaSample(sample);
  }

  if (!(sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  // A type change without a type cannot be checked: it is refused like a type that does not fit.
  if (sampleProps.pMediaType && CheckType(sampleProps.pMediaType) == S_OK) return S_OK;

  runtimeError = true;
  PinInterface()->EndOfStream();
  filter->PostGraphEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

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
  if (qualitySink) return qualitySink->Notify(self, message);
  if (!peer) return VFW_E_NOT_FOUND;
  ComPtr<IQualityControl> upstream;
  if (FAILED(QueryInto(peer.get(), IID_IQualityControl, upstream))) return VFW_E_NOT_FOUND;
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
  runtimeError = false;
  return S_OK;
}
