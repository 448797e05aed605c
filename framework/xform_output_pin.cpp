#include "framework/xform_output_pin.h"

#include "framework/wide_string.h"
#include "framework/xform_input_pin.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"

HRESULT MakeSeekingForwarder(IUnknown* outer, BOOL supportRendering, IPin* inputPin,
                             IUnknown** forwarder) noexcept {
  *forwarder = nullptr;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                object.put_void());
  if (FAILED(hr)) return hr;
  // Asked of the inner object itself: its interfaces count on the outer object.
  ComPtr<ISeekingPassThru> passThru;
  hr = QueryInto(object.get(), IID_ISeekingPassThru, passThru);
  if (FAILED(hr)) return hr;
  hr = passThru->Init(supportRendering, inputPin);
  passThru.reset();
  if (FAILED(hr)) return hr;
  *forwarder = object.detach();
  return S_OK;
}

XformOutputPin::XformOutputPin(const char* objectName, XformFilter* filter, HRESULT* result,
                               const WCHAR* name) noexcept
    : OutputPinCore(objectName, filter, &filter->filterLock, result, name), xformFilter(filter) {}

XformOutputPin::~XformOutputPin() {
  ScopedLock hold(&forwarderLock);
  seekingForwarder.reset();
}

HRESULT XformOutputPin::SeekingForwarder(IUnknown** forwarder) noexcept {
  ScopedLock hold(&forwarderLock);
  if (!seekingForwarder) {
    // Given once, for the rest of the filter's life: the pins live as long as the filter.
    XformInputPin* input = xformFilter->InputPin();
    HRESULT hr = MakeSeekingForwarder(Owner(), FALSE, input ? input->PinInterface() : nullptr,
                                      seekingForwarder.put());
    // seekingForwarder stays null: the next request tries again.
    if (FAILED(hr)) return hr;
  }
  *forwarder = seekingForwarder.get();
  return S_OK;
}

HRESULT XformOutputPin::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualGUID(iid, IID_IMediaPosition) || IsEqualGUID(iid, IID_IMediaSeeking)) {
    IUnknown* forwarder = nullptr;
    HRESULT hr = SeekingForwarder(&forwarder);
    if (FAILED(hr)) return hr;
    // The object's own lookup; what it hands out counts on this pin.
    return forwarder->QueryInterface(iid, out);
  }
  return OutputPinCore::InnerQueryInterface(iid, out);
}

HRESULT XformOutputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  XformInputPin* input = xformFilter->InputPin();
  if (!input || !input->IsConnected()) return E_INVALIDARG;
  // The input connection's type changes only while the filter is stopped, under the filter
  // lock (see PinCore::ConnectionType).
  return xformFilter->AcceptTransform(&input->ConnectionType(), type);
}

HRESULT XformOutputPin::SetType(const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = OutputPinCore::SetType(type);
  if (FAILED(hr)) return hr;
  xformFilter->PinHoldsFilterLock(lock);
  // A notification: its result changes nothing.
  xformFilter->OnTypeSet(PINDIR_OUTPUT, type);
  return S_OK;
}

HRESULT XformOutputPin::CheckPeer(IPin* other) noexcept {
  XformInputPin* input = xformFilter->InputPin();
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  xformFilter->PinHoldsFilterLock(lock);
  HRESULT hr = xformFilter->OnConnectCheck(PINDIR_OUTPUT, other);
  if (FAILED(hr)) return hr;
  return OutputPinCore::CheckPeer(other);
}

HRESULT XformOutputPin::ReleasePeer() noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  xformFilter->OnConnectBreak(PINDIR_OUTPUT);
  return OutputPinCore::ReleasePeer();
}

HRESULT XformOutputPin::FinishConnect(IPin* other) noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  HRESULT hr = xformFilter->OnConnectComplete(PINDIR_OUTPUT, other);
  if (FAILED(hr)) return hr;
  return OutputPinCore::FinishConnect(other);
}

HRESULT XformOutputPin::PreferredType(LONG position, MediaTypeValue* type) noexcept {
  XformInputPin* input = xformFilter->InputPin();
  if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return xformFilter->ProposeOutputType(position, type);
}

HRESULT XformOutputPin::SizeBuffers(IMemAllocator* candidate,
                                    ALLOCATOR_PROPERTIES* request) noexcept {
  xformFilter->PinHoldsFilterLock(lock);
  return xformFilter->SizeOutputBuffers(candidate, request);
}

HRESULT XformOutputPin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"Out", id);
}

HRESULT XformOutputPin::Notify(IBaseFilter*, Quality message) noexcept {
  HRESULT hr = xformFilter->OnQuality(message);
  if (hr != S_FALSE) return hr;
  // The pins are made together: with an output pin there is an input pin.
  return xformFilter->InputPin()->PassQualityUpstream(message);
}
