// PinCore: the base of every pin.
//
// It gives a pin its identity (name, direction, owning filter), implements the IPin connection
// protocol (two pins agree on a media type and connect, or disconnect), holds the agreed media
// type and the current segment, and implements IQualityControl::SetSink. The same code serves
// the connecting and the receiving side.
//
// A pin is never aggregated and its own reference count is never used: every reference to any
// interface of a pin is a reference to its filter, and the filter destroys its pins.
//
// What a derived pin supplies: CheckType, Deactivate, ReleasePeer, IPin::QueryId,
// IPin::EndOfStream, IPin::BeginFlush, IPin::EndFlush and IQualityControl::Notify; it may
// extend SetType, CheckPeer, FinishConnect, Activate, OnRun and PreferredType.
//
// Locks: Connect, ReceiveConnection, Disconnect, ConnectionMediaType and SetSink hold the
// filter lock for their whole run, including every call into the other pin (a Connect holds the
// connecting filter's lock while the other pin takes its own). So CheckPeer, CheckType, SetType,
// FinishConnect and ReleasePeer run under the filter lock. ConnectedTo, QueryPinInfo,
// QueryDirection, QueryAccept, EnumMediaTypes, QueryInternalConnections and NewSegment take no
// lock. peer and connectionType change only under the filter lock and only while the filter is
// stopped.
//
// The run-time error (set by the input pin core when a sample brings a type it refuses) is
// cleared by a stop (Deactivate) and by the end of a flush. A sample whose checks began before
// such a clear belongs to the stream that ended: its refusal cannot set the error afterwards.
#pragma once

#include <atomic>

#include "framework/critical_section.h"
#include "framework/filter_core.h"
#include "framework/media_type.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/pin_interfaces.h"

class PinCore : public InnerUnknown,
                public InterfacePart<PinCore, IPin>,
                public InterfacePart<PinCore, IQualityControl> {
 public:
  // `lock` is the owning filter's lock and `filter` the owning filter, both valid for the pin's
  // whole life. The name is copied; without memory for the copy the pin has no name. The result
  // slot is never written: construction cannot fail.
  PinCore(const char* objectName, FilterCore* filter, CritSection* lock, HRESULT* result,
          const WCHAR* name, PIN_DIRECTION direction) noexcept;
  ~PinCore() override;

  // IID_IPin gives the IPin part, IID_IQualityControl the IQualityControl part.
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  // Both lead to the owning filter's count.
  ULONG InnerAddRef() noexcept override;
  ULONG InnerRelease() noexcept override;

  // The version of the pin's list of preferred types, which media type enumerators compare.
  virtual LONG TypeVersion() noexcept;
  // Called by the filter, under the filter lock, for its connected pins when it leaves
  // State_Stopped; S_OK here.
  virtual HRESULT Activate() noexcept;
  // Called by the filter's Stop, under the filter lock.
  virtual HRESULT Deactivate() noexcept = 0;
  // Called by the filter's Run, under the filter lock, for its connected pins; S_OK here.
  virtual HRESULT OnRun(REFERENCE_TIME start) noexcept;
  // Whether this pin can use the type: exactly S_OK means yes. Runs under the filter lock
  // during a connection, without it for QueryAccept and on the streaming thread for a type
  // change that a sample brings.
  virtual HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept = 0;
  // Records the type of the connection: S_OK, or E_OUTOFMEMORY when the copy could not be
  // made in full (the connection then fails). An override calls this first and stops at its
  // failure.
  virtual HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept REQUIRES(lock);
  // Refuses a peer of this pin's own direction with VFW_E_INVALID_DIRECTION.
  virtual HRESULT CheckPeer(IPin* other) noexcept;
  // Gives back what a connection acquired. May run when nothing was acquired, and repeatedly.
  virtual HRESULT ReleasePeer() noexcept REQUIRES(lock) = 0;
  // The last step of a connection, after the type is set; S_OK here.
  virtual HRESULT FinishConnect(IPin* other) noexcept;
  // The preferred type at a position (from 0): S_OK while there is one. Here E_UNEXPECTED for
  // every position, so the pin proposes nothing.
  virtual HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept;

  IPin* PinInterface() noexcept { return this; }
  bool IsConnected() const noexcept { return peer.get() != nullptr; }
  // The filter lock, which this pin shares with its filter and the filter's other pins.
  CritSection* FilterLock() const noexcept RETURN_CAPABILITY(lock) { return lock; }
  // The type last set; the connection's type while connected. For the type checks of the
  // filter's other pins, which read it while it cannot change: it changes only under the
  // filter lock while the filter is stopped, and they run under the filter lock (a connection)
  // or on the streaming thread, which runs only while the filter is not stopped. (QueryAccept
  // while another thread connects the pins would race; the graph does not do that.) The
  // analysis cannot see that the other pin's lock is this one, hence its exemption.
  const AM_MEDIA_TYPE& ConnectionType() const noexcept NO_THREAD_SAFETY_ANALYSIS {
    return connectionType;
  }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* other, const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                              const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** out) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* out) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) noexcept override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) noexcept override;
  // IQualityControl
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) noexcept override;

 protected:
  // Disconnects without the state check: S_FALSE when unconnected, the failure of ReleasePeer
  // (staying connected), or S_OK.
  HRESULT BreakConnection_Locked() noexcept REQUIRES(lock);
  // Asked for every sample received.
  bool FilterStopped() const noexcept { return filter->State() == State_Stopped; }

  // The run-time error. Every clear ends a stream: a sample's checks begin by reading the
  // stream (RuntimeErrorEpoch), and its refusal sets the error only if that stream has not
  // ended since. Any thread, no lock.
  static constexpr ULONG kRuntimeErrorBit = 1;
  bool HasRuntimeError() const noexcept { return runtimeErrorState.load() & kRuntimeErrorBit; }
  ULONG RuntimeErrorEpoch() const noexcept {
    return runtimeErrorState.load() & ~kRuntimeErrorBit;
  }
  // True when the error was set; false when the stream of `epoch` has ended since.
  bool RaiseRuntimeError(ULONG epoch) noexcept;
  void ClearRuntimeError() noexcept;

  WCHAR* name = nullptr;        // task memory; fixed after construction
  SharedComPtr<IPin> peer;      // the other end of the connection; changes only under the
                                // filter lock while the filter is stopped, read anywhere
  const PIN_DIRECTION direction;
  CritSection* const lock;      // the owning filter's lock; neither created nor destroyed here
  // Atomic; through the functions above only. Bit 0: a run-time error has stopped the stream.
  // The bits above count the clears.
  std::atomic<ULONG> runtimeErrorState{0};
  FilterCore* const filter;     // not counted: the filter owns the pin
  // Not counted. Atomic: set under the filter lock (SetSink), read without it by the input pin
  // core's PassQualityUpstream on the streaming thread.
  std::atomic<IQualityControl*> qualitySink{nullptr};
  const LONG typeVersion = 1;
  MediaTypeValue connectionType GUARDED_BY(lock);
  // The current segment: written by NewSegment on the thread that delivers the stream and read
  // there (the frame's input pin passes it on).
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0x7FFFFFFFFFFFFFFF;
  double segmentRate = 1.0;

 private:
  HRESULT AgreeType_Locked(IPin* other, const AM_MEDIA_TYPE* type) noexcept REQUIRES(lock);
  HRESULT TryTypeList_Locked(IPin* other, const AM_MEDIA_TYPE* pattern,
                             IEnumMediaTypes* list) noexcept REQUIRES(lock);
  HRESULT TryConnectWith_Locked(IPin* other, const AM_MEDIA_TYPE* type) noexcept REQUIRES(lock);
  // The clean-up of a failed attempt on the connecting side; returns `failure`.
  HRESULT AbandonAttempt_Locked(HRESULT failure) noexcept REQUIRES(lock);
};
