// The wrapper's input pin: the filter decides on types, and stream traffic reaches the
// filter's handlers under the filter's locks.
#include "filter/pcm_wrapper_filter.h"
#include "framework/wide_string.h"

PcmWrapperInputPin::PcmWrapperInputPin(const char* objectName, FilterCore* owningFilter,
                                       CritSection* filterLock, PcmWrapperFilter* wrapper,
                                       HRESULT* result, const WCHAR* name) noexcept
    : InputPinCore(objectName, owningFilter, filterLock, result, name), wrapper(wrapper) {}

bool PcmWrapperInputPin::BothPinsConnected() const noexcept {
  return IsConnected() && wrapper->outputPin && wrapper->outputPin->IsConnected();
}

HRESULT PcmWrapperInputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = wrapper->AcceptInputType(type);
  if (hr != S_OK) return hr;
  OutputPinCore* output = wrapper->outputPin;
  if (output && output->IsConnected())
    return wrapper->AcceptTransform(type, &output->ConnectionType());
  return S_OK;
}

HRESULT PcmWrapperInputPin::SetType(const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = InputPinCore::SetType(type);
  if (FAILED(hr)) return hr;
  // A notification: its result changes nothing.
  wrapper->OnTypeSet(PINDIR_INPUT, type);
  return S_OK;
}

HRESULT PcmWrapperInputPin::CanStream() noexcept {
  if (!wrapper->outputPin || !wrapper->outputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
  return InputPinCore::CanStream();
}

HRESULT PcmWrapperInputPin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"In", id);
}

HRESULT PcmWrapperInputPin::EndOfStream() noexcept {
  ScopedLock hold(&wrapper->receiveLock);
  HRESULT hr = CanStream();
  if (hr != S_OK) return hr;
  return wrapper->HandleEndOfStream();
}

HRESULT PcmWrapperInputPin::BeginFlush() noexcept {
  ScopedLock hold(lock);
  // Tested under the lock, so that two concurrent begin flushes pass only one downstream.
  if (flushing) return S_FALSE;
  if (!BothPinsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = BeginFlushStep();
  if (FAILED(hr)) return hr;
  return wrapper->HandleBeginFlush();
}

HRESULT PcmWrapperInputPin::EndFlush() noexcept {
  ScopedLock hold(lock);
  if (!BothPinsConnected()) return VFW_E_NOT_CONNECTED;
  // End flush goes downstream first; a failure there leaves the pin flushing.
  HRESULT hr = wrapper->HandleEndFlush();
  if (FAILED(hr)) return hr;
  return EndFlushStep();
}

HRESULT PcmWrapperInputPin::Receive(IMediaSample* sample) noexcept {
  ScopedLock hold(&wrapper->receiveLock);
  HRESULT hr = InputPinCore::Receive(sample);
  if (hr != S_OK) return hr;
  return wrapper->HandleSample(sample);
}
