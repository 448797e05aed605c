#include "framework/xform_filter.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "framework/wide_string.h"
#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"

XformFilter::XformFilter(const char* objectName, IUnknown* outer, REFCLSID classId) noexcept
    : FilterCore(objectName, outer, &filterLock, classId) {}

XformFilter::~XformFilter() {
  // The pins go before the locks they point to; the members' destruction then tears down the
  // receive lock and the filter lock, in that order.
  delete inputPin.exchange(nullptr);
  delete outputPin.exchange(nullptr);
}

LONG XformFilter::PinCount() noexcept { return 2; }

void XformFilter::PinHoldsFilterLock(const CritSection* pinLock) const noexcept {
  assert(pinLock == &filterLock);
  static_cast<void>(pinLock);
}

void XformFilter::KeepPins_Locked(XformInputPin* input, XformOutputPin* output) noexcept {
  if (!output) {
    delete input;
    return;
  }
  // The output pin first: a thread that sees the input pin sees both.
  outputPin.store(output);
  inputPin.store(input);
}

PinCore* XformFilter::PinByIndex(LONG index) const noexcept {
  switch (index) {
    case 0:
      return inputPin.load();
    case 1:
      // Null too when the pins could not be made: the output pin is stored only with both.
      return outputPin.load();
    default:
      return nullptr;
  }
}

HRESULT XformFilter::SizeFromInputAllocator(IMemAllocator* allocator,
                                            ALLOCATOR_PROPERTIES* request, LONG scale,
                                            LONG minimumBytes) noexcept {
  XformInputPin* input = inputPin.load();
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  if (scale < 1) return E_INVALIDARG;
  request->cBuffers = 1;
  request->cbAlign = 1;

  ComPtr<IMemAllocator> inputAllocator;
  HRESULT hr = input->MemInputPin()->GetAllocator(inputAllocator.put());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES inputBuffers{};
  hr = inputAllocator->GetProperties(&inputBuffers);
  inputAllocator.reset();
  if (FAILED(hr)) return hr;
  // The input allocator may be another filter's and report any size: one that is not
  // positive, or one whose multiple would overflow, gives no output buffer size.
  if (inputBuffers.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (inputBuffers.cbBuffer > std::numeric_limits<LONG>::max() / scale) return E_OUTOFMEMORY;
  request->cbBuffer = std::max(scale * inputBuffers.cbBuffer, minimumBytes);

  ALLOCATOR_PROPERTIES granted{};
  hr = allocator->SetProperties(request, &granted);
  if (FAILED(hr)) return hr;
  if (granted.cBuffers < request->cBuffers || granted.cbBuffer < request->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT XformFilter::TransformSample(IMediaSample*, IMediaSample*) noexcept {
  return E_UNEXPECTED;
}

HRESULT XformFilter::OnQuality(Quality) noexcept { return S_FALSE; }

HRESULT XformFilter::OnTypeSet(PIN_DIRECTION, const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT XformFilter::OnConnectCheck(PIN_DIRECTION, IPin*) noexcept { return S_OK; }

HRESULT XformFilter::OnConnectBreak(PIN_DIRECTION) noexcept { return S_OK; }

HRESULT XformFilter::OnConnectComplete(PIN_DIRECTION, IPin*) noexcept { return S_OK; }

HRESULT XformFilter::HandleEndOfStream() noexcept {
  XformOutputPin* output = outputPin.load();
  return output ? output->SendEndOfStream() : S_OK;
}

HRESULT XformFilter::HandleBeginFlush() noexcept {
  XformOutputPin* output = outputPin.load();
  return output ? output->SendBeginFlush() : S_OK;
}

HRESULT XformFilter::HandleEndFlush() noexcept {
  // The input pin flushes only while both pins are connected, so the output pin exists.
  return outputPin.load()->SendEndFlush();
}

HRESULT XformFilter::HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                      double rate) noexcept {
  XformOutputPin* output = outputPin.load();
  return output ? output->SendNewSegment(start, stop, rate) : S_OK;
}

HRESULT XformFilter::Stop() noexcept {
  ScopedLock hold(&filterLock);
  if (state == State_Stopped) return S_OK;
  XformInputPin* input = inputPin.load();
  XformOutputPin* output = outputPin.load();
  if (!input || !input->IsConnected() || !output || !output->IsConnected()) {
    state = State_Stopped;
    endOfStreamSent = FALSE;
    return S_OK;
  }

  // First the upstream side: with its allocator decommitted, the upstream filter can take no
  // more buffers, and a thread of its that waits for one is let go.
  input->Deactivate();

  // The barrier: a Receive or EndOfStream in progress finishes before anything it uses is
  // decommitted. (It may be blocked in AcquireBuffer on buffers the downstream filter holds;
  // see the precondition in the header.)
  ScopedLock streaming(&receiveLock);
  streamOpen = false;
  // Deactivate's clear came before this barrier, so a sample that got into its checks since
  // may have set the error again. Here no sample of this stream is in its checks, and none gets
  // past them until Pause opens the stream again: the next run starts clean.
  input->ClearRuntimeError();
  output->Deactivate();
  const HRESULT hr = OnStreamStop();
  if (SUCCEEDED(hr)) {
    // Still under the receive lock: a Receive waiting for it finds the filter stopped.
    state = State_Stopped;
    endOfStreamSent = FALSE;
  }
  return hr;
}

HRESULT XformFilter::Pause() noexcept {
  ScopedLock hold(&filterLock);
  if (state == State_Paused) return S_OK;
  XformInputPin* input = inputPin.load();
  XformOutputPin* output = outputPin.load();
  if (!input || !input->IsConnected()) {
    // Nothing upstream: the downstream filter learns at once, and once until the next Stop,
    // that no data will come. The result changes nothing.
    if (output && !endOfStreamSent) {
      output->SendEndOfStream();
      endOfStreamSent = TRUE;
    }
    state = State_Paused;
    return S_OK;
  }
  if (!output->IsConnected()) {
    state = State_Paused;
    return S_OK;
  }
  bool opened = false;
  if (state == State_Stopped) {
    ScopedLock streaming(&receiveLock);
    const HRESULT hr = OnStreamStart();
    if (FAILED(hr)) return hr;
    // No sample passes before the pause step below has set State_Paused.
    streamOpen = true;
    opened = true;
  }
  const HRESULT hr = FilterCore::Pause();
  if (FAILED(hr) && opened) {
    // A failed activation leaves the filter stopped, and the stream it opened closed: else a
    // later Pause with the input disconnected would find it open and let samples and a second
    // end of stream through the unconnected pin.
    ScopedLock streaming(&receiveLock);
    streamOpen = false;
  }
  return hr;
}

HRESULT XformFilter::FindPin(LPCWSTR id, IPin** pin) noexcept {
  if (!pin) return E_POINTER;
  if (!id) {
    *pin = nullptr;
    return E_POINTER;
  }
  LONG index;
  if (CompareWideStrings(id, u"In") == 0) {
    index = 0;
  } else if (CompareWideStrings(id, u"Out") == 0) {
    index = 1;
  } else {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  PinCore* found = PinAt(index);
  *pin = found ? found->PinInterface() : nullptr;
  // PinAt gives no pin only when the pins cannot be made.
  if (!found) return E_OUTOFMEMORY;
  // Through the IPin part: the reference lands on the filter.
  (*pin)->AddRef();
  return S_OK;
}
