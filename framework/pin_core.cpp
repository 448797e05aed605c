#include "framework/pin_core.h"

#include <new>

#include "framework/filter_core.h"
#include "framework/media_type_enumerator.h"
#include "framework/wide_string.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

// The codes that say no more than that a type does not fit.
bool IsNeutral(HRESULT hr) noexcept {
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

// What a refused CheckType is reported as: neutral refusals and odd success codes become
// VFW_E_TYPE_NOT_ACCEPTED, specific failures stay.
HRESULT TypeRefusal(HRESULT hr) noexcept {
  return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

}  // namespace

PinCore::PinCore(const char* objectName, FilterCore* filter, CritSection* lock, HRESULT*,
                 const WCHAR* name, PIN_DIRECTION direction) noexcept
    : InnerUnknown(objectName, nullptr), direction(direction), lock(lock), filter(filter) {
  // Without memory for the copy the pin simply has no name.
  if (name) CopyWideStringToTaskMem(name, &this->name);
}

PinCore::~PinCore() { CoTaskMemFree(name); }

HRESULT PinCore::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (IUnknown* part = FindOffered({{&IID_IPin, PinInterface()},
                                    {&IID_IQualityControl, static_cast<IQualityControl*>(this)}},
                                   iid)) {
    return HandOutInterface(part, out);
  }
  return InnerUnknown::InnerQueryInterface(iid, out);
}

ULONG PinCore::InnerAddRef() noexcept { return filter->BaseFilter()->AddRef(); }

ULONG PinCore::InnerRelease() noexcept { return filter->BaseFilter()->Release(); }

LONG PinCore::TypeVersion() noexcept { return typeVersion; }

HRESULT PinCore::Activate() noexcept { return S_OK; }

HRESULT PinCore::OnRun(REFERENCE_TIME) noexcept { return S_OK; }

HRESULT PinCore::SetType(const AM_MEDIA_TYPE* type) noexcept {
  connectionType.Assign(*type);
  // A copy without the format block would later be reported as the connection's type.
  return connectionType.cbFormat == type->cbFormat ? S_OK : E_OUTOFMEMORY;
}

HRESULT PinCore::CheckPeer(IPin* other) noexcept {
  PIN_DIRECTION otherDirection;
  HRESULT hr = other->QueryDirection(&otherDirection);
  if (FAILED(hr)) return hr;
  return otherDirection == direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT PinCore::FinishConnect(IPin*) noexcept { return S_OK; }

HRESULT PinCore::PreferredType(LONG, MediaTypeValue*) noexcept { return E_UNEXPECTED; }

bool PinCore::RaiseRuntimeError(ULONG epoch) noexcept {
  ULONG expected = epoch;
  return runtimeErrorState.compare_exchange_strong(expected, epoch | kRuntimeErrorBit);
}

void PinCore::ClearRuntimeError() noexcept {
  ULONG state = runtimeErrorState.load();
  // One step: count this clear and drop the error, so that no raise can come in between.
  while (!runtimeErrorState.compare_exchange_weak(state, (state | kRuntimeErrorBit) + 1)) {
  }
}

HRESULT PinCore::Connect(IPin* other, const AM_MEDIA_TYPE* type) noexcept {
  if (!other) return E_POINTER;
  ScopedLock hold(lock);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = AgreeType_Locked(other, type);
  if (FAILED(hr)) {
    // Also when the failed attempts have already released it: ReleasePeer may repeat.
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT PinCore::AgreeType_Locked(IPin* other, const AM_MEDIA_TYPE* type) noexcept {
  if (type && !TypeHasWildcards(*type)) return TryConnectWith_Locked(other, type);

  // The other pin's proposals first, then this pin's own. A pass whose enumerator cannot be
  // had is skipped; only a specific failure replaces the result.
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (IPin* proposer : {other, PinInterface()}) {
    ComPtr<IEnumMediaTypes> list;
    if (FAILED(proposer->EnumMediaTypes(list.put())) || !list) continue;
    HRESULT hr = TryTypeList_Locked(other, type, list.get());
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsNeutral(hr)) result = hr;
  }
  return result;
}

HRESULT PinCore::TryTypeList_Locked(IPin* other, const AM_MEDIA_TYPE* pattern,
                                    IEnumMediaTypes* list) noexcept {
  HRESULT hr = list->Reset();
  if (FAILED(hr)) return hr;
  HRESULT remembered = S_OK;  // the first specific failure of this list
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (list->Next(1, &candidate, &fetched) != S_OK || !candidate) break;
    HRESULT attempt = VFW_E_TYPE_NOT_ACCEPTED;
    if (!pattern || TypeFitsPattern(*candidate, *pattern)) {
      attempt = TryConnectWith_Locked(other, candidate);
      if (FAILED(attempt) && !IsNeutral(attempt) && remembered == S_OK) remembered = attempt;
    }
    DisposeMediaTypeRecord(candidate);
    // Any success means the pins are now connected: no further attempt may follow.
    if (SUCCEEDED(attempt)) return S_OK;
  }
  return FAILED(remembered) ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinCore::TryConnectWith_Locked(IPin* other, const AM_MEDIA_TYPE* type) noexcept {
  HRESULT hr = CheckPeer(other);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = CheckType(type);
  if (hr != S_OK) return AbandonAttempt_Locked(TypeRefusal(hr));
  peer.assign(other);
  // A type this pin cannot keep in full is not offered to the other pin.
  hr = SetType(type);
  if (FAILED(hr)) return AbandonAttempt_Locked(hr);
  hr = other->ReceiveConnection(PinInterface(), type);
  if (FAILED(hr)) return AbandonAttempt_Locked(hr);
  hr = FinishConnect(other);
  if (FAILED(hr)) {
    other->Disconnect();
    return AbandonAttempt_Locked(hr);
  }
  return hr;
}

HRESULT PinCore::AbandonAttempt_Locked(HRESULT failure) noexcept {
  // The connecting side gives back what the attempt acquired while peer is still set, then
  // drops peer.
  ReleasePeer();
  peer.reset();
  return failure;
}

HRESULT PinCore::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept {
  if (!connector || !type) return E_POINTER;
  ScopedLock hold(lock);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckPeer(connector);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = CheckType(type);
  if (hr != S_OK) {
    ReleasePeer();
    return TypeRefusal(hr);
  }
  peer.assign(connector);
  hr = SetType(type);
  if (SUCCEEDED(hr)) hr = FinishConnect(connector);
  if (FAILED(hr)) {
    // The receiving side drops peer first, then gives back what the attempt acquired.
    peer.reset();
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT PinCore::Disconnect() noexcept {
  ScopedLock hold(lock);
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  return BreakConnection_Locked();
}

HRESULT PinCore::BreakConnection_Locked() noexcept {
  if (!peer) return S_FALSE;
  HRESULT hr = ReleasePeer();
  if (FAILED(hr)) return hr;
  peer.reset();
  return S_OK;
}

HRESULT PinCore::ConnectedTo(IPin** out) noexcept {
  if (!out) return E_POINTER;
  return peer.CopyTo(out) == S_OK && *out ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT PinCore::ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept {
  if (!type) return E_POINTER;
  ScopedLock hold(lock);
  if (!IsConnected()) {
    ResetMediaTypeRecord(type);
    return VFW_E_NOT_CONNECTED;
  }
  // A copy that lost its format block is not a copy of the connection's type.
  return CopyMediaTypeOut(type, connectionType);
}

HRESULT PinCore::QueryPinInfo(PIN_INFO* info) noexcept {
  if (!info) return E_POINTER;
  info->pFilter = filter ? filter->BaseFilter() : nullptr;
  if (info->pFilter) info->pFilter->AddRef();
  CopyWideStringBounded(info->achName, name ? name : u"", MAX_PIN_NAME);
  info->dir = direction;
  return S_OK;
}

HRESULT PinCore::QueryDirection(PIN_DIRECTION* out) noexcept {
  if (!out) return E_POINTER;
  *out = direction;
  return S_OK;
}

HRESULT PinCore::QueryAccept(const AM_MEDIA_TYPE* type) noexcept {
  if (!type) return E_POINTER;
  HRESULT hr = CheckType(type);
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT PinCore::EnumMediaTypes(IEnumMediaTypes** out) noexcept {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) MediaTypeEnumerator(this, nullptr);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PinCore::QueryInternalConnections(IPin**, ULONG*) noexcept { return E_NOTIMPL; }

HRESULT PinCore::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) noexcept {
  segmentStart = start;
  segmentStop = stop;
  segmentRate = rate;
  return S_OK;
}

HRESULT PinCore::SetSink(IQualityControl* sink) noexcept {
  ScopedLock hold(lock);
  qualitySink.store(sink);
  return S_OK;
}
