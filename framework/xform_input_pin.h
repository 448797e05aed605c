// XformInputPin: the transform frame's input pin ("In").
//
// Every decision on types and connections goes to its XformFilter (AcceptInputType, then
// AcceptTransform against the output connection's type; the OnConnect... and OnTypeSet hooks),
// and the stream traffic that arrives on it goes to the filter's handlers under the filter's
// locks: Receive and EndOfStream under the receive lock, BeginFlush and EndFlush under the
// filter lock, NewSegment under none.
//
// Samples and end of stream are accepted while the filter streams (paused or running, streaming
// started by Pause and not ended by Stop), both pins are connected, no flush is in progress and
// no run-time error has occurred.
//
// A filter may derive its own input pin from this one (for its BeginFlush, say); the filter's
// PinAt makes it.
#pragma once

#include "framework/input_pin_core.h"
#include "framework/xform_filter.h"
#include "framework/xform_output_pin.h"

class XformInputPin : public InputPinCore {
 public:
  // The pin's lock is the filter's filterLock. The result slot is never written.
  XformInputPin(const char* objectName, XformFilter* filter, HRESULT* result,
                const WCHAR* name) noexcept;

  // AcceptInputType's result unless it is S_OK; then, with the output pin connected,
  // AcceptTransform's against the output connection's type.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  // The pin core keeps the type (its failure fails the connection), then OnTypeSet.
  HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept override REQUIRES(lock);
  // OnConnectCheck may refuse; then the pin core's direction check.
  HRESULT CheckPeer(IPin* other) noexcept override REQUIRES(lock);
  // OnConnectBreak, then the input pin core gives up the allocator.
  HRESULT ReleasePeer() noexcept override REQUIRES(lock);
  // OnConnectComplete may refuse.
  HRESULT FinishConnect(IPin* other) noexcept override REQUIRES(lock);
  // VFW_E_NOT_CONNECTED without a connected output pin; then the input pin core's checks;
  // then VFW_E_WRONG_STATE once Stop has ended streaming (also when the state stayed as it was
  // because OnStreamStop failed). Runs under the receive lock, inside Receive and EndOfStream.
  HRESULT CanStream() noexcept override REQUIRES(xformFilter->receiveLock) {
    XformOutputPin* output = xformFilter->OutputPin();
    if (!output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = InputPinCore::CanStream();
    if (hr != S_OK) return hr;
    // Stop closes the stream when it deactivates the output pin, under the receive lock that
    // this check runs under: nothing gets past it into a decommitted output allocator.
    if (!xformFilter->StreamOpen_Locked()) return VFW_E_WRONG_STATE;
    return S_OK;
  }

  // IPin
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  // Both need this pin and the output pin connected (VFW_E_NOT_CONNECTED otherwise, nothing
  // changed). BeginFlush sets the flushing state, then HandleBeginFlush; EndFlush calls
  // HandleEndFlush first (its failure leaves the pin flushing), then clears flushing and a
  // run-time error.
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  // Records the segment, then HandleNewSegment and its result.
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) noexcept override;
  // IMemInputPin: the input pin core's checks and record, then HandleSample.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;

 protected:
  bool BothPinsConnected() const noexcept;

  // Receive, inline: under the receive lock, the input pin core's checks and record, then
  // HandleSample. `Self` and `Filter` are the classes through which CanStream and
  // HandleSample are called: XformInputPin and XformFilter in the frame's Receive (through the
  // table of virtual operations), or a filter's own final classes, in a Receive of the
  // filter's own pin that only runs this, whose calls then bind directly and may be inlined.
  template <class Self, class Filter>
  [[gnu::always_inline]] HRESULT ReceiveAs(IMediaSample* sample) noexcept {
    ScopedLock hold(&xformFilter->receiveLock);
    // The input pin core's CheckAndRecord, with Self's CanStream.
    if (!sample) return E_POINTER;
    const ULONG stream = RuntimeErrorEpoch();
    HRESULT hr = static_cast<Self*>(this)->CanStream();
    if (hr != S_OK) return hr;
    hr = RecordChecked(sample, stream);
    if (hr != S_OK) return hr;
    return static_cast<Filter*>(xformFilter)->HandleSample(sample);
  }

  XformFilter* const xformFilter;  // not counted: the filter owns the pin
};
