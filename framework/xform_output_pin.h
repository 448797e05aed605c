// XformOutputPin: the transform frame's output pin ("Out").
//
// It offers only what the filter proposes (ProposeOutputType), accepts what the filter can make
// from the input connection's type (AcceptTransform), lets the filter size the output buffers
// (SizeOutputBuffers), gives quality messages to the filter first (OnQuality) and otherwise
// passes them upstream through the input pin. The output side depends on the input side: while
// the input pin is not connected, the output pin refuses to connect (E_UNEXPECTED), to check
// types (E_INVALIDARG) and to propose types (none).
//
// Seeking. IMediaSeeking and IMediaPosition are answered by the platform's seeking pass-through
// object, aggregated into the pin and initialised with the filter's input pin, which carries
// every seeking call to the filter upstream of the input pin. It is made at the first request,
// once: concurrent first requests are serialised by a lock of the pin's own, never the filter
// lock, because a downstream filter may ask from inside its Receive, under this filter's receive
// lock, while a Stop holds the filter lock and waits for the receive lock. The interfaces it
// hands out count on the pin, so on the filter: a client that holds the output pin's
// IMediaSeeking keeps the filter alive.
#pragma once

#include "framework/output_pin_core.h"
#include "framework/xform_filter.h"

// Makes the platform's seeking pass-through object as the inner part of `outer`, initialised
// with ISeekingPassThru::Init(supportRendering, inputPin). On success *forwarder holds the
// object's non-delegating IUnknown (the creation's reference); on failure it is null and the
// failing call's result is returned, with nothing left behind.
HRESULT MakeSeekingForwarder(IUnknown* outer, BOOL supportRendering, IPin* inputPin,
                             IUnknown** forwarder) noexcept;

class XformOutputPin : public OutputPinCore {
 public:
  // The pin's lock is the filter's filterLock. The result slot is never written.
  XformOutputPin(const char* objectName, XformFilter* filter, HRESULT* result,
                 const WCHAR* name) noexcept;
  // Releases the pass-through object. The allocator and the downstream pin were given up by
  // the disconnection, which a filter's destruction comes after.
  ~XformOutputPin() override;

  // IID_IMediaSeeking and IID_IMediaPosition through the pass-through object (made at the
  // first of them); every other identifier as the pin core answers it. Takes no filter lock.
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;

  // E_INVALIDARG while the input pin is not connected; then AcceptTransform.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  // The pin core keeps the type (its failure fails the connection), then OnTypeSet.
  HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept override REQUIRES(lock);
  // E_UNEXPECTED while the input pin is not connected; then OnConnectCheck may refuse; then
  // the output pin core's direction check and the downstream pin's IMemInputPin.
  HRESULT CheckPeer(IPin* other) noexcept override REQUIRES(lock);
  // OnConnectBreak, then the output pin core gives up the allocator and the downstream pin.
  HRESULT ReleasePeer() noexcept override REQUIRES(lock);
  // OnConnectComplete may refuse; then the allocator negotiation.
  HRESULT FinishConnect(IPin* other) noexcept override REQUIRES(lock);
  // ProposeOutputType while the input pin is connected; VFW_S_NO_MORE_ITEMS before.
  HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept override;
  // SizeOutputBuffers, during the allocator negotiation of a connection.
  HRESULT SizeBuffers(IMemAllocator* candidate,
                      ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(lock);

  // IPin
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  // IQualityControl: OnQuality first; its S_FALSE sends the message upstream through the input
  // pin (its quality sink, else the upstream pin; VFW_E_NOT_FOUND without either). The sending
  // filter is not used.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality message) noexcept override;

 protected:
  XformFilter* const xformFilter;  // not counted: the filter owns the pin

 private:
  // The pass-through object, made at the first call; not counted in *forwarder, which stays
  // valid while the pin lives. Serialised by forwarderLock.
  HRESULT SeekingForwarder(IUnknown** forwarder) noexcept;

  // Held only to make or read seekingForwarder; nothing is called under it but the creation.
  CritSection forwarderLock;
  // The non-delegating IUnknown of the aggregated pass-through object; null until the first
  // seeking request, then fixed until the pin is destroyed.
  ComPtr<IUnknown> seekingForwarder GUARDED_BY(forwarderLock);
};
