#include "framework/xform_input_pin.h"

#include "framework/wide_string.h"
#include "framework/xform_output_pin.h"

XformInputPin::XformInputPin(const char* objectName, XformFilter* filter, HRESULT* result,
                             const WCHAR* name) noexcept
    : InputPinCore(objectName, filter, &filter->filterLock, result, name), xformFilter(filter) {}

bool XformInputPin::BothPinsConnected() const noexcept {
  XformOutputPin* output = xformFilter->OutputPin();
  return IsConnected() && output && output->IsConnected();
}

HRESULT XformInputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = xformFilter->AcceptInputType(type);
  if (hr != S_OK) return hr;
  XformOutputPin* output = xformFilter->OutputPin();
  // The output connection's type cannot change meanwhile: it changes only while the filter is
  // stopped, under the filter lock, which a connection holds (see PinCore::ConnectionType).
  if (output && output->IsConnected())
    return xformFilter->AcceptTransform(type, &output->ConnectionType());
  return S_OK;
}

HRESULT XformInputPin::SetType(const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = InputPinCore::SetType(type);
  if (FAILED(hr)) return hr;
  xformFilter->PinHoldsFilterLock(lock);
  // A notification: its result changes nothing.
  xformFilter->OnTypeSet(PINDIR_INPUT, type);
  return S_OK;
}

HRESULT XformInputPin::CheckPeer(IPin* other) noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  HRESULT hr = xformFilter->OnConnectCheck(PINDIR_INPUT, other);
  if (FAILED(hr)) return hr;
  return InputPinCore::CheckPeer(other);
}

HRESULT XformInputPin::ReleasePeer() noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  xformFilter->OnConnectBreak(PINDIR_INPUT);
  return InputPinCore::ReleasePeer();
}

HRESULT XformInputPin::FinishConnect(IPin* other) noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  HRESULT hr = xformFilter->OnConnectComplete(PINDIR_INPUT, other);
  if (FAILED(hr)) return hr;
  return InputPinCore::FinishConnect(other);
}

HRESULT XformInputPin::QueryId(LPWSTR* id) noexcept { return CopyWideStringToTaskMem(u"In", id); }

HRESULT XformInputPin::EndOfStream() noexcept {
  ScopedLock hold(&xformFilter->receiveLock);
  HRESULT hr = CanStream();
  // S_FALSE while flushing: the end of a flushed stream is not passed on.
  if (hr != S_OK) return hr;
  return xformFilter->HandleEndOfStream();
}

HRESULT XformInputPin::BeginFlush() noexcept {
  // The filter lock, not the receive lock: a flush begins while a Receive may be running, and
  // that Receive finishes; later ones are refused while the pin is flushing.
  ScopedLock hold(&xformFilter->filterLock);
  if (!BothPinsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = BeginFlushStep();
  if (FAILED(hr)) return hr;
  return xformFilter->HandleBeginFlush();
}

HRESULT XformInputPin::EndFlush() noexcept {
  ScopedLock hold(&xformFilter->filterLock);
  if (!BothPinsConnected()) return VFW_E_NOT_CONNECTED;
  // Downstream first; a failure there leaves the pin flushing.
  HRESULT hr = xformFilter->HandleEndFlush();
  if (FAILED(hr)) return hr;
  return EndFlushStep();
}

HRESULT XformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                  double rate) noexcept {
  InputPinCore::NewSegment(start, stop, rate);
  return xformFilter->HandleNewSegment(start, stop, rate);
}

HRESULT XformInputPin::Receive(IMediaSample* sample) noexcept {
  return ReceiveAs<XformInputPin, XformFilter>(sample);
}
