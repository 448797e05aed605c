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

#include <algorithm>
#include <cassert>

#include "framework/output_pin_core.h"
#include "framework/xform_filter.h"

// An output sample while a filter fills it: the sample (the filter's one reference), its
// buffer and the buffer's size in bytes. Empty (no sample, no buffer) before AcquireOutput and
// after Deliver. The streaming thread's alone, inside HandleSample.
struct OutputBuffer {
  ComPtr<IMediaSample> sample;
  BYTE* data = nullptr;
  LONG size = 0;

  // Gives the sample back undelivered.
  void Reset() noexcept {
    sample.reset();
    data = nullptr;
    size = 0;
  }
};

// The properties an output sample leaves with, as AM_SAMPLE_ flags and their values. Deliver
// writes the property of each flag that is set and no other, so what is not set stays as the
// allocator handed the sample out (for the platform's allocator: no times, no flags, no type).
struct SampleStamp {
  // AM_SAMPLE_SPLICEPOINT (a sync point), AM_SAMPLE_PREROLL, AM_SAMPLE_DATADISCONTINUITY,
  // AM_SAMPLE_TIMEVALID (with AM_SAMPLE_STOPVALID: a start and a stop; without: a start only),
  // AM_SAMPLE_TYPECHANGED; any other bit is ignored.
  DWORD flags = 0;
  REFERENCE_TIME start = 0;  // with AM_SAMPLE_TIMEVALID
  REFERENCE_TIME stop = 0;   // with AM_SAMPLE_STOPVALID
  // With AM_SAMPLE_TYPECHANGED, the type the sample announces (null: none); the caller's, read
  // (copied by the sample) during Deliver only.
  const AM_MEDIA_TYPE* mediaType = nullptr;
};

// What an output sample that stands for one received sample carries over from it, in one
// place: its times (a start, and a stop when it has one), sync point, preroll, discontinuity
// and type change. Not carried: media times, the stream identifier (a sample of another stream
// is passed on whole, through Send) and the data length (the filter's own).
inline constexpr DWORD kCarriedSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID |
                                             AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL |
                                             AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED;

// The stamp that carries kCarriedSampleFlags over from a received sample's properties (the
// input pin's SampleProps(), whose changed type is the pin's copy, valid during HandleSample).
inline SampleStamp CarriedFrom(const AM_SAMPLE2_PROPERTIES& received) noexcept {
  SampleStamp stamp;
  stamp.flags = received.dwSampleFlags & kCarriedSampleFlags;
  stamp.start = received.tStart;
  stamp.stop = received.tStop;
  if (stamp.flags & AM_SAMPLE_TYPECHANGED) stamp.mediaType = received.pMediaType;
  return stamp;
}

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

  // The output pin core's AcquireBuffer and Send, unchanged, and final: the helpers below,
  // the filter's receive path, call them without a look-up in the table of virtual operations
  // and inline. A filter's own output pin derives from OutputPinCore to replace them.
  HRESULT AcquireBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                        DWORD flags) noexcept final {
    return OutputPinCore::AcquireBuffer(out, start, stop, flags);
  }
  HRESULT Send(IMediaSample* sample) noexcept final { return OutputPinCore::Send(sample); }

  // ---- Output samples, for the filter's HandleSample. Non-virtual. ----
  // Both run on the streaming thread, inside HandleSample (receive lock held), allocate nothing
  // of their own and make no call beyond the ones named: they are the filter's own receive
  // path, written once. Always inlined: the stamp a filter gives is usually a constant, and its
  // tests fold away with it.

  // An empty output sample into `buffer` (empty before the call) whose buffer holds at least
  // `needed` bytes: AcquireBuffer (no times, flags 0; it may wait for a free buffer), then the
  // sample's GetPointer and GetSize. S_OK, with `buffer` filled. Otherwise `buffer` is left
  // empty and the answer is:
  // - no buffer: AcquireBuffer's failure as it came (E_NOINTERFACE without an allocator,
  //   VFW_E_NOT_COMMITTED once Stop has decommitted it, ...);
  // - a buffer that cannot be written: GetPointer's failure, or E_POINTER for a null pointer;
  // - a buffer too small for `needed` bytes: VFW_E_BUFFER_OVERFLOW.
  // In each case the sample, if one was handed out, is given back.
  [[gnu::always_inline]] HRESULT AcquireOutput(OutputBuffer* buffer, LONG needed) noexcept {
    HRESULT hr = AcquireBuffer(buffer->sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    IMediaSample* sample = buffer->sample.get();
    hr = sample->GetPointer(&buffer->data);
    if (SUCCEEDED(hr)) {
      hr = E_POINTER;
      if (buffer->data) {
        buffer->size = sample->GetSize();
        if (buffer->size >= std::max<LONG>(needed, 0)) return S_OK;
        hr = VFW_E_BUFFER_OVERFLOW;
      }
    }
    buffer->Reset();
    return hr;
  }

  // Delivers `buffer`'s sample with `length` bytes and `stamp`'s properties, then gives it back
  // (`buffer` is empty afterwards, whatever happened). `length` is from 0 to buffer->size: the
  // caller asked AcquireOutput for at least that much (asserted, not checked: this is the
  // receive path). In this order: SetActualDataLength, SetSyncPoint, SetTime, SetDiscontinuity,
  // SetPreroll, SetMediaType (each only as the stamp says; the results of all but the last are
  // not looked at), then Send. Returns Send's result, the downstream pin's answer unchanged
  // (S_FALSE: it wants no more now), or, without sending, SetMediaType's failure (no memory for
  // the sample's copy of the type).
  [[gnu::always_inline]] HRESULT Deliver(OutputBuffer* buffer, LONG length,
                                         const SampleStamp& stamp) noexcept {
    assert(length >= 0 && length <= buffer->size);
    IMediaSample* sample = buffer->sample.get();
    // SetTime takes writable pointers: it gets these copies, made before any call so that they
    // go to memory once.
    REFERENCE_TIME start = stamp.start;
    REFERENCE_TIME stop = stamp.stop;
    sample->SetActualDataLength(length);
    if (stamp.flags & AM_SAMPLE_SPLICEPOINT) sample->SetSyncPoint(TRUE);
    if (stamp.flags & AM_SAMPLE_TIMEVALID)
      sample->SetTime(&start, (stamp.flags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    if (stamp.flags & AM_SAMPLE_DATADISCONTINUITY) sample->SetDiscontinuity(TRUE);
    if (stamp.flags & AM_SAMPLE_PREROLL) sample->SetPreroll(TRUE);
    HRESULT hr = S_OK;
    // The sample only copies the type it is given.
    if ((stamp.flags & AM_SAMPLE_TYPECHANGED) && stamp.mediaType)
      hr = sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(stamp.mediaType));
    if (SUCCEEDED(hr)) hr = Send(sample);
    buffer->Reset();
    return hr;
  }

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
