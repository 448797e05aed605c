/*
 * Settles which allocator a connection uses, runs it while the filter streams, and passes stream
 * events downstream. During a connection attempt CheckPeer fetches the other pin's IMemInputPin;
 * FinishConnect, reached only after the type has been agreed, uses it to choose the allocator.
 * Activate and Deactivate then commit and decommit that allocator, and ReleasePeer gives both
 * references back.
 */
#include "framework/output_pin_core.h"

#include "framework/default_allocator.h"
#include "platform/guids.h"

OutputPinCore::OutputPinCore(const char* objectName, FilterCore* filter, CritSection* lock,
                             HRESULT* result, const WCHAR* name) noexcept
    : PinCore(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

HRESULT OutputPinCore::Activate() noexcept {
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  return allocator->Commit();
}

HRESULT OutputPinCore::Deactivate() noexcept {
  // Comes before the allocator test, so the error is cleared on an unconnected pin too.
  ClearRuntimeError();
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  return allocator->Decommit();
}

HRESULT OutputPinCore::CheckPeer(IPin* other) noexcept {
  HRESULT hr = PinCore::CheckPeer(other);
  if (FAILED(hr)) return hr;
  // A reference can be left here when an earlier ReleasePeer stopped at a failed Decommit.
  downstreamInput.reset();
  return QueryInto(other, IID_IMemInputPin, downstreamInput);
}

HRESULT OutputPinCore::ReleasePeer() noexcept {
  if (allocator) {
    HRESULT hr = allocator->Decommit();
    // On this path Disconnect keeps peer as well, so the pin stays connected.
    if (FAILED(hr)) return hr;
    // Emptying the pointer lets Connect call ReleasePeer again after a failed attempt without a
    // second Decommit.
    allocator.reset();
  }
  downstreamInput.reset();
  return S_OK;
}

HRESULT OutputPinCore::FinishConnect(IPin*) noexcept {
  IMemAllocator* chosen = nullptr;
  HRESULT hr = ChooseAllocator(downstreamInput.get(), &chosen);
  // After a failed ChooseAllocator chosen is null, so allocator ends up empty.
  allocator.attach(chosen);
  return hr;
}

HRESULT OutputPinCore::ChooseAllocator(IMemInputPin* downstream, IMemAllocator** out) noexcept {
  *out = nullptr;
  ALLOCATOR_PROPERTIES requirements{};
  // A pin that states no requirements leaves the zeros.
  downstream->GetAllocatorRequirements(&requirements);
  // Only 0 is replaced: an alignment of 16 stays 16.
  if (requirements.cbAlign == 0) requirements.cbAlign = 1;

  ComPtr<IMemAllocator> candidate;
  // Sizing precedes NotifyAllocator, so the downstream pin is told only of an allocator already
  // set up. Any failure here falls through to the second try.
  if (SUCCEEDED(downstream->GetAllocator(candidate.put())) && candidate &&
      SUCCEEDED(SizeBuffers(candidate.get(), &requirements)) &&
      SUCCEEDED(downstream->NotifyAllocator(candidate.get(), FALSE))) {
    *out = candidate.detach();
    return S_OK;
  }
  candidate.reset();

  // The requirements go on as the first try's SizeBuffers left them.
  HRESULT hr = CreateOwnAllocator(candidate.put());
  if (SUCCEEDED(hr)) hr = SizeBuffers(candidate.get(), &requirements);
  if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(candidate.get(), FALSE);
  if (FAILED(hr)) return hr;
  *out = candidate.detach();
  return S_OK;
}

HRESULT OutputPinCore::CreateOwnAllocator(IMemAllocator** out) noexcept {
  return MakeDefaultAllocator(out);
}

// Each forwards to the downstream pin through a reference of its own: a new segment comes
// without any lock, and the pin may be disconnected while the call is under way.
HRESULT OutputPinCore::SendEndOfStream() noexcept {
  const ComPtr<IPin> downstream = peer.Held();
  return downstream ? downstream->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinCore::SendBeginFlush() noexcept {
  const ComPtr<IPin> downstream = peer.Held();
  return downstream ? downstream->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinCore::SendEndFlush() noexcept {
  const ComPtr<IPin> downstream = peer.Held();
  return downstream ? downstream->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinCore::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                      double rate) noexcept {
  // Relays the values without recording them in this pin's own segment fields.
  const ComPtr<IPin> downstream = peer.Held();
  return downstream ? downstream->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// NewSegment is not refused with these three: PinCore's version still stores its values.
HRESULT OutputPinCore::EndOfStream() noexcept { return E_UNEXPECTED; }

HRESULT OutputPinCore::BeginFlush() noexcept { return E_UNEXPECTED; }

HRESULT OutputPinCore::EndFlush() noexcept { return E_UNEXPECTED; }
