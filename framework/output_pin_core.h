// OutputPinCore: the base of output pins.
//
// It insists that the downstream pin takes samples through IMemInputPin, negotiates the
// allocator of the connection when the connection completes, commits the allocator when the
// filter starts streaming and decommits it when it stops, hands out empty samples and delivers
// filled ones, passes stream events to the downstream pin, and refuses stream events addressed
// to itself (EndOfStream, BeginFlush, EndFlush: E_UNEXPECTED).
//
// What a derived pin supplies, besides PinCore's CheckType, QueryId and Notify: SizeBuffers,
// which sets up an allocator's buffers in view of the downstream pin's requirements.
//
// Threads and locks: CheckPeer, FinishConnect (with ChooseAllocator) and ReleasePeer run inside
// Connect and Disconnect under the filter lock; Activate under the filter lock of the pause
// step; Deactivate under the filter lock and the receive lock of the transform frame's Stop.
// AcquireBuffer, Send and the Send... forwarders take no lock and run on the thread that
// delivers the stream; allocator and downstreamInput change only while the filter is stopped.
#pragma once

#include "framework/pin_core.h"

class OutputPinCore : public PinCore {
 public:
  OutputPinCore(const char* objectName, FilterCore* filter, CritSection* lock, HRESULT* result,
                const WCHAR* name) noexcept;

  // Commits the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Activate() noexcept override;
  // Clears a run-time error, then decommits the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Deactivate() noexcept override;
  // The direction test, then the downstream pin's IMemInputPin into downstreamInput.
  HRESULT CheckPeer(IPin* other) noexcept override;
  // Decommits and releases the allocator (on a failed decommit nothing is released), then
  // releases downstreamInput.
  HRESULT ReleasePeer() noexcept override REQUIRES(lock);
  // Chooses the allocator of the connection.
  HRESULT FinishConnect(IPin* other) noexcept override;

  // First the downstream pin's allocator, sized and accepted; otherwise one of this pin's own.
  // The downstream pin's requirements (alignment at least 1) are handed to both SizeBuffers
  // calls. Only the second try's failure is reported; *out holds the caller's reference.
  virtual HRESULT ChooseAllocator(IMemInputPin* downstream, IMemAllocator** out) noexcept;
  // S_OK when the allocator is set up and usable. Runs under the filter lock.
  virtual HRESULT SizeBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) noexcept = 0;
  // An empty sample from the allocator of the connection (the caller owns the reference);
  // E_NOINTERFACE, with *out untouched, while there is none. The arguments go to GetBuffer
  // unchanged, and so does its result.
  // Defined here, so that a derived pin that keeps them (the transform frame's) can call them
  // inline on the streaming path.
  virtual HRESULT AcquireBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                DWORD flags) noexcept {
    if (!allocator) return E_NOINTERFACE;
    return allocator->GetBuffer(out, start, stop, flags);
  }
  // Hands a sample to the downstream pin's Receive and returns its result (the caller keeps its
  // reference); VFW_E_NOT_CONNECTED while unconnected.
  virtual HRESULT Send(IMediaSample* sample) noexcept {
    if (!downstreamInput) return VFW_E_NOT_CONNECTED;
    return downstreamInput->Receive(sample);
  }
  virtual HRESULT CreateOwnAllocator(IMemAllocator** out) noexcept;
  // Pass the event to the downstream pin's IPin and return its result; VFW_E_NOT_CONNECTED
  // while unconnected.
  virtual HRESULT SendEndOfStream() noexcept;
  virtual HRESULT SendBeginFlush() noexcept;
  virtual HRESULT SendEndFlush() noexcept;
  virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) noexcept;

  // IPin: stream events do not flow into an output pin.
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;

 protected:
  // Both change only during a connection or a disconnection (under the filter lock, while the
  // filter is stopped); the streaming thread reads them without a lock while it runs.
  ComPtr<IMemAllocator> allocator;       // chosen by ChooseAllocator
  ComPtr<IMemInputPin> downstreamInput;  // set by CheckPeer
};
