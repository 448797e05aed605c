// XformFilter: the frame of a filter with one input pin and one output pin whose output is made
// from its input.
//
// It stands on FilterCore and adds the two pins (XformInputPin "In", XformOutputPin "Out"), the
// filter lock that FilterCore and both pins share, a receive lock that serialises the streaming
// calls with the start and the stop of streaming, the record of whether end of stream has gone
// downstream, Stop and Pause that bring the pins and the filter's stream hooks into step, and
// pin lookup by identifier. The pins consult the filter through the virtual operations below and
// hand it the stream traffic.
//
// The smallest filter
// -------------------
// A filter supplies PinAt and FilterSetup (FilterCore's), AcceptInputType, AcceptTransform,
// SizeOutputBuffers, ProposeOutputType, OnStreamStart, OnStreamStop and HandleSample; every
// other operation has a default it may replace. What each one is given, when, and under which
// lock, stands at its declaration; what every filter writes alike, the frame's helpers do.
// examples/half_gain/ is a whole filter on the frame in about seventy lines of code, with its
// test on the filter harness of tests/support/filter_harness.h (examples/widen_to_16/ one whose
// output type is not its input's). What it writes, in the order the frame first calls it:
// 1. PinAt, in one line: `return PinsAt(this, index, u"In", u"Out");` makes both pins at the
//    first call under the rules below and gives the pin at `index` (PinsAt<MyInputPin> for an
//    input pin class of the filter's own). FilterSetup: null unless the filter registers
//    itself from a record of its own.
// 2. AcceptInputType (the input connection), then ProposeOutputType and AcceptTransform (the
//    output connection; the output pin offers nothing before the input pin is connected).
// 3. SizeOutputBuffers, in one line: `return SizeFromInputAllocator(allocator, request, scale);`
//    for one output buffer `scale` times the size of the input connection's buffers.
// 4. OnStreamStart and OnStreamStop (Pause from stopped, Stop): S_OK when there is nothing to
//    prepare or give back.
// 5. HandleSample, for each sample the input pin accepted; HandleEndOfStream when the filter
//    refuses media after end of stream (below). The other handlers' defaults pass each event
//    downstream.
//
// How output leaves it (framework/xform_output_pin.h): OutputPin()->AcquireOutput(&buffer, n)
// gives an empty sample whose buffer holds at least n bytes; the filter writes buffer.data;
// OutputPin()->Deliver(&buffer, n, stamp) sets the length and the stamp's properties, hands the
// sample to the downstream pin and gives it back. CarriedFrom(InputPin()->SampleProps()) is
// the stamp of an output that stands for its input sample: its times, sync point,
// discontinuity, preroll and type change (kCarriedSampleFlags names that set). A sample passed
// on unchanged goes through OutputPin()->Send.
//
// What the frame carries: both locks; both pins, their connections and the allocators (the
// output allocator chosen with the downstream pin, committed by Pause, decommitted by Stop);
// the checks before HandleSample (both pins connected, streaming, not flushing, no run-time
// error, a type change the filter accepted: AcceptInputType, then AcceptTransform against the
// output type); the received sample's properties (InputPin()->SampleProps(), with the pin's own
// copy of a changed type); end of stream, flushes, new segments and quality messages on to the
// neighbours; seeking on to the upstream filter. What it does not: it copies no property onto
// an output sample, sizes no buffer and chooses no output type by itself, and it sets
// endOfStreamSent only when Pause finds no input connection. Its default HandleEndOfStream
// passes end of stream on without setting it: a filter that refuses media after end of stream
// sets endOfStreamSent in its own HandleEndOfStream and answers S_FALSE for media while it is
// set; Stop clears it.
//
// What to return:
// - a type the filter cannot take or make: a failure (E_INVALIDARG or VFW_E_TYPE_NOT_ACCEPTED);
//   sizing: the allocator's failure, E_FAIL when it grants less than was asked;
// - HandleSample, a sample whose data cannot be reached (GetPointer fails) or media after end
//   of stream: S_FALSE, which tells the upstream pin to stop sending;
// - HandleSample, no output buffer to be had (AcquireOutput's failure, typically
//   VFW_E_NOT_COMMITTED once a Stop has decommitted the output allocator): S_OK, the sample
//   dropped: the stream is ending, and nothing is wrong with the sample;
// - HandleSample, an output buffer too small (VFW_E_BUFFER_OVERFLOW): that code, unless the
//   filter can split the data over several outputs (the PCM wrapper does);
// - HandleSample, the downstream pin's answer to Deliver: passed up, so that a downstream
//   S_FALSE stops the upstream filter too.
//
// The rules PinsAt keeps, for a filter that writes PinAt itself: PinAt creates both pins at
// its first call, stores them in inputPin and outputPin (the output pin first: a non-null
// inputPin says that both exist), and gives the input pin for index 0 and the output pin for
// index 1; it adds no reference. Either both pins exist or neither does. Two threads must never
// make two sets of pins, and PinAt must not take the filter lock: the streaming path can reach
// it under the receive lock (a downstream filter that enumerates or looks up this filter's pins
// from inside its Receive), and a thread that holds the receive lock never waits for the filter
// lock. The frame destroys the pins; their reference counts are the filter's.
//
// Threads. Stop, Pause, Run, connections and queries come from the application's or the graph
// manager's thread. Receive, EndOfStream and usually NewSegment come from the upstream filter's
// streaming thread; BeginFlush and EndFlush from whichever thread the upstream filter flushes
// from (typically the application's, during a seek), concurrently with the streaming thread.
// Quality messages come from the downstream filter's thread.
//
// Locks, always in this order:
// - filterLock: FilterCore's lock and the `lock` of both pins. Held by Stop, Pause, Run, clock
//   and graph changes, every connection operation and both flushes.
// - receiveLock: held by the input pin's Receive and EndOfStream around HandleSample and
//   HandleEndOfStream, by Pause around OnStreamStart and by Stop around the output pin's
//   deactivation, OnStreamStop and the change to State_Stopped.
// A thread that holds the receive lock never waits for the filter lock (a hook may take the
// filter lock again only where its caller already holds it). Both locks are re-entrant.
//
// Ownership of arguments: every pointer a hook or handler is given belongs to its caller and is
// valid for the duration of the call only; a hook that keeps one takes its own reference (an
// interface) or its own copy (a media type). A MediaTypeValue or ALLOCATOR_PROPERTIES to fill is
// the caller's, written in place.
#pragma once

#include <atomic>
#include <new>

#include "framework/critical_section.h"
#include "framework/filter_core.h"
#include "framework/media_type.h"
#include "platform/sample_interfaces.h"

class XformInputPin;
class XformOutputPin;

class XformFilter : public FilterCore {
 public:
  // The filter lock and the receive lock are made here; the pins are not (PinAt makes them).
  XformFilter(const char* objectName, IUnknown* outer, REFCLSID classId) noexcept;
  // Destroys the input pin, then the output pin, then the receive lock and the filter lock.
  ~XformFilter() override;

  // Always 2, whether the pins exist yet or not.
  LONG PinCount() noexcept override;

  // ---- Formats and buffers. The filter decides; the pins ask. ----

  // Not called by the frame: E_UNEXPECTED. A filter may give it a conversion of its own and
  // call it from HandleSample.
  virtual HRESULT TransformSample(IMediaSample* input, IMediaSample* output) noexcept;
  // Required. Whether the filter can take `type` on its input: exactly S_OK means yes, and any
  // other result is the input pin's refusal, unchanged. Asked during a connection (application
  // thread, filter lock held), by IPin::QueryAccept (any thread, no lock) and for a type change
  // that a sample carries (streaming thread, receive lock held). A question only: it must not
  // change what the filter does with the stream.
  virtual HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept = 0;
  // Required. Whether the filter can make `output` from `input`: exactly S_OK means yes. Asked
  // by the input pin (candidate input, the output connection's type) while the output pin is
  // connected, and by the output pin (the input connection's type, candidate output); under the
  // same conditions as AcceptInputType.
  virtual HRESULT AcceptTransform(const AM_MEDIA_TYPE* input,
                                  const AM_MEDIA_TYPE* output) noexcept = 0;
  // Required. Sets up `allocator`, the output connection's candidate allocator, in view of
  // `request` (the downstream pin's requirements, alignment at least 1; the filter may change
  // it, and what it leaves goes to the next candidate): S_OK when the allocator is usable.
  // Called during the output connection's allocator negotiation (application thread, filter
  // lock held, input pin connected).
  virtual HRESULT SizeOutputBuffers(IMemAllocator* allocator,
                                    ALLOCATOR_PROPERTIES* request) noexcept REQUIRES(filterLock) = 0;
  // Required. The output type at `position` (from 0) written into `type`, S_OK while there is
  // one, VFW_S_NO_MORE_ITEMS after the last. The value is handed over as the caller made it.
  // Asked only while the input pin is connected; any thread, no lock (enumerators call it).
  virtual HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept = 0;

  // ---- Stream hooks, called by Pause and Stop on the application's thread. ----

  // Required. Streaming is about to start: Pause from State_Stopped with both pins connected,
  // before any allocator of the filter is committed. Both locks held. A failure is Pause's
  // result; the filter stays stopped and OnStreamStop is not called to undo it.
  virtual HRESULT OnStreamStart() noexcept REQUIRES(filterLock, receiveLock) = 0;
  // Required. Streaming has stopped: both pins are deactivated and no Receive or EndOfStream
  // is running. Both locks held. A failure is Stop's result; the state stays as it was, the pins
  // stay deactivated and no sample is accepted until a Stop succeeds and streaming starts again.
  virtual HRESULT OnStreamStop() noexcept REQUIRES(filterLock, receiveLock) = 0;

  // A quality message the downstream filter sent to the output pin (the downstream filter's
  // thread, no lock). S_FALSE (the default) passes it upstream through the input pin; any other
  // result is the answer to the downstream filter.
  virtual HRESULT OnQuality(Quality message) noexcept;

  // ---- Connection events. Application thread, filter lock held, filter stopped. ----

  // A pin of this filter now has `type` (its own copy is the pin's connection type). A
  // notification: its result is not looked at. Default: S_OK.
  virtual HRESULT OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept
      REQUIRES(filterLock);
  // A pin of this filter is about to connect to `peer`; a failure refuses the connection.
  // Default: S_OK.
  virtual HRESULT OnConnectCheck(PIN_DIRECTION direction, IPin* peer) noexcept
      REQUIRES(filterLock);
  // A pin of this filter gives up its connection or a failed attempt; also when nothing was
  // acquired, and repeatedly. A notification. Default: S_OK.
  virtual HRESULT OnConnectBreak(PIN_DIRECTION direction) noexcept REQUIRES(filterLock);
  // A pin of this filter has agreed a type with `peer`, before the output pin chooses its
  // allocator; a failure undoes the connection. Default: S_OK.
  virtual HRESULT OnConnectComplete(PIN_DIRECTION direction, IPin* peer) noexcept
      REQUIRES(filterLock);

  // ---- Stream handlers. ----

  // Required. A sample that the input pin accepted (both pins connected, streaming, not
  // flushing, no run-time error; its properties are the input pin's SampleProps). Streaming
  // thread, receive lock held. The result goes back to the upstream pin: S_FALSE asks it to
  // stop sending. The sample is the caller's; the filter releases what it acquires itself.
  virtual HRESULT HandleSample(IMediaSample* sample) noexcept REQUIRES(receiveLock) = 0;
  // End of stream that the input pin accepted. Streaming thread, receive lock held. Default:
  // the output pin's SendEndOfStream, or S_OK without an output pin.
  virtual HRESULT HandleEndOfStream() noexcept REQUIRES(receiveLock);
  // A flush begins (the input pin has set its flushing state; both pins connected). The
  // flushing thread, filter lock held, possibly while a Receive runs. Default: the output pin's
  // SendBeginFlush, or S_OK without an output pin.
  virtual HRESULT HandleBeginFlush() noexcept REQUIRES(filterLock);
  // A flush ends (both pins connected); a failure leaves the input pin flushing. The flushing
  // thread, filter lock held. Default: the output pin's SendEndFlush.
  virtual HRESULT HandleEndFlush() noexcept REQUIRES(filterLock);
  // A new segment (already recorded by the input pin). The upstream filter's thread, no lock.
  // Default: the output pin's SendNewSegment with the same values, or S_OK without one.
  virtual HRESULT HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                   double rate) noexcept;

  // IMediaFilter. Stop, with both pins connected: deactivates the input pin (its allocator is
  // decommitted, so the upstream filter can take no more buffers), waits for the receive lock
  // (a Receive or EndOfStream in progress finishes first), deactivates the output pin, calls
  // OnStreamStop and, if that succeeds, sets State_Stopped and clears endOfStreamSent, all
  // before it gives the receive lock back. Without both pins connected it only sets
  // State_Stopped and clears endOfStreamSent.
  //
  // Precondition: the downstream filter is stopped (or flushing) first. A streaming thread
  // blocked in the output pin's AcquireBuffer, because the downstream filter holds every output
  // buffer, holds the receive lock that Stop waits for: only the downstream filter's Stop
  // (which decommits its allocator and so fails that wait) or its flush (which gives the
  // buffers back) lets it go. The graph stops filters downstream first for this reason.
  HRESULT STDMETHODCALLTYPE Stop() noexcept override;
  // From State_Stopped with both pins connected: OnStreamStart under the receive lock, then
  // FilterCore's pause step (the connected pins are activated: the output pin commits its
  // allocator). With no input connection: end of stream downstream, once until the next Stop.
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  // IBaseFilter: "In" and "Out", exactly (PinAt creates the pins). E_POINTER for a null out
  // pointer or identifier, VFW_E_NOT_FOUND for any other identifier, E_OUTOFMEMORY when the
  // pins cannot be made.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) noexcept override;

  // The pins, or null until PinAt has made them. Any thread.
  XformInputPin* InputPin() const noexcept { return inputPin.load(); }
  XformOutputPin* OutputPin() const noexcept { return outputPin.load(); }
  // The two locks, for a caller that calls a hook directly and must hold what it requires.
  CritSection* FilterLock() noexcept RETURN_CAPABILITY(filterLock) { return &filterLock; }
  CritSection* ReceiveLock() noexcept RETURN_CAPABILITY(receiveLock) { return &receiveLock; }

 protected:
  // ---- Helpers for what every filter writes alike. Non-virtual; a filter calls them. ----

  // PinAt in one line. Makes both pins at the first call, an `InputPinType` (an XformInputPin
  // or a class derived from it) named `inputName` and an `OutputPinType` named `outputName`,
  // each constructed with no object name, `self` (the filter, as its own class), a result slot
  // that is not looked at and the name; then gives the pin at `index`: 0 the input pin, 1 the
  // output pin, null for any other index. Keeps the rules of PinAt above: concurrent first
  // calls are serialised by a lock of the frame's own (never the filter lock, so the streaming
  // path may call it under the receive lock); the output pin is stored first; when either pin
  // cannot be allocated, neither is kept and every index gives null, and the next call tries
  // again. Adds no reference. Any thread; the names are copied by the pins.
  template <class InputPinType = XformInputPin, class OutputPinType = XformOutputPin,
            class Self>
  PinCore* PinsAt(Self* self, LONG index, const WCHAR* inputName,
                  const WCHAR* outputName) noexcept {
    if (!inputPin.load()) {
      ScopedLock hold(&pinCreationLock);
      if (!inputPin.load()) {
        HRESULT unused = S_OK;  // pin constructors never write it
        InputPinType* input = new (std::nothrow) InputPinType(nullptr, self, &unused, inputName);
        OutputPinType* output =
            input ? new (std::nothrow) OutputPinType(nullptr, self, &unused, outputName)
                  : nullptr;
        KeepPins_Locked(input, output);
      }
    }
    return PinByIndex(index);
  }

  // SizeOutputBuffers in one line: one output buffer `scale` times the size of the input
  // connection's buffers (at least `minimumBytes`), byte-aligned. In this order: E_UNEXPECTED
  // while the input pin is not connected; E_INVALIDARG for a `scale` below 1; the request's
  // cBuffers and cbAlign set to 1 (before anything can fail from here on; cbPrefix stays as
  // the downstream pin asked); the input allocator from the input pin's GetAllocator (the one
  // the upstream pin announced, or the pin's own) and its GetProperties, whose failures are
  // returned; VFW_E_SIZENOTSET when it reports no positive buffer size and E_OUTOFMEMORY when
  // `scale` times it exceeds the LONG range, the request's cbBuffer unchanged in both cases;
  // then cbBuffer set and the request given to `allocator`'s SetProperties, whose failure is
  // returned; E_FAIL when fewer or smaller buffers are granted than asked. Application thread,
  // filter lock held (the output pin's allocator negotiation). Nothing is kept: the input
  // allocator's reference is given back before the call returns.
  HRESULT SizeFromInputAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                 LONG scale, LONG minimumBytes = 1) noexcept REQUIRES(filterLock);

  // Whether end of stream has gone downstream since the filter last stopped; while it is set,
  // a filter may refuse media. Atomic: set under the receive lock (HandleEndOfStream) or the
  // filter lock (Pause without an input connection), cleared by Stop under both or, when a pin
  // is not connected and nothing can stream, under the filter lock.
  std::atomic<BOOL> endOfStreamSent{FALSE};
  CritSection filterLock;
  CritSection receiveLock;
  // Owned. Atomic: stored once by PinAt (the output pin first), read by any thread; fixed from
  // then on until the filter is destroyed.
  std::atomic<XformInputPin*> inputPin{nullptr};
  std::atomic<XformOutputPin*> outputPin{nullptr};

 private:
  friend class XformInputPin;
  friend class XformOutputPin;

  // A pin's connection operations run under the pin's `lock`, which is this filter's
  // filterLock (the pins are made with a pointer to it); the analysis cannot see that the two
  // names denote one lock. A pin that holds its lock says so here before it calls a hook that
  // requires the filter lock.
  void PinHoldsFilterLock(const CritSection* pinLock) const noexcept REQUIRES(pinLock)
      ASSERT_CAPABILITY(filterLock);
  // Whether samples may flow: opened by Pause when streaming starts, closed by Stop when it
  // deactivates the output pin, so that no sample reaches HandleSample after that, also when
  // OnStreamStop fails and the state stays as it was.
  bool StreamOpen_Locked() const noexcept REQUIRES(receiveLock) { return streamOpen; }

  // Stores the pins PinsAt made (the output pin first), or deletes the input pin when the
  // output pin could not be made.
  void KeepPins_Locked(XformInputPin* input, XformOutputPin* output) noexcept
      REQUIRES(pinCreationLock);
  // The pin PinAt gives for `index` once the pins exist (null before, and for an index other
  // than 0 and 1).
  PinCore* PinByIndex(LONG index) const noexcept;

  bool streamOpen GUARDED_BY(receiveLock) = false;
  // Serialises PinsAt's making of the pins; nothing else is done under it.
  CritSection pinCreationLock;
};
