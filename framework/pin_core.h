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
#pragma once

#include <atomic>

#include "framework/critical_section.h"
#include "framework/media_type.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/pin_interfaces.h"

class FilterCore;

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
  // Called by the filter's Stop.
  virtual HRESULT Deactivate() noexcept = 0;
  // Called by the filter's Run, under the filter lock, for its connected pins; S_OK here.
  virtual HRESULT OnRun(REFERENCE_TIME start) noexcept;
  // Whether this pin can use the type: exactly S_OK means yes.
  virtual HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept = 0;
  // Records the type of the connection; S_OK.
  virtual HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept;
  // Refuses a peer of this pin's own direction with VFW_E_INVALID_DIRECTION.
  virtual HRESULT CheckPeer(IPin* other) noexcept;
  // Gives back what a connection acquired. May run when nothing was acquired, and repeatedly.
  virtual HRESULT ReleasePeer() noexcept = 0;
  // The last step of a connection, after the type is set; S_OK here.
  virtual HRESULT FinishConnect(IPin* other) noexcept;
  // The preferred type at a position (from 0): S_OK while there is one. Here E_UNEXPECTED for
  // every position, so the pin proposes nothing.
  virtual HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept;

  IPin* PinInterface() noexcept { return this; }
  bool IsConnected() const noexcept { return peer.get() != nullptr; }
  // The type last set; the connection's type while connected. Read it under the filter lock.
  const AM_MEDIA_TYPE& ConnectionType() const noexcept { return connectionType; }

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
  // Disconnects without the lock or the state check: S_FALSE when unconnected, the failure of
  // ReleasePeer (staying connected), or S_OK.
  HRESULT BreakConnection() noexcept;
  bool FilterStopped() const noexcept;

  WCHAR* name = nullptr;        // task memory, fixed after construction
  ComPtr<IPin> peer;            // the other end of the connection
  const PIN_DIRECTION direction;
  CritSection* const lock;      // the owning filter's lock; neither created nor destroyed here
  std::atomic<bool> runtimeError{false};  // written under the filter lock or on the streaming
                                          // thread; read without a lock
  FilterCore* const filter;     // not counted: the filter owns the pin
  IQualityControl* qualitySink = nullptr;  // not counted; guarded by the filter lock
  const LONG typeVersion = 1;
  MediaTypeValue connectionType;  // guarded by the filter lock
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0x7FFFFFFFFFFFFFFF;
  double segmentRate = 1.0;

 private:
  HRESULT AgreeType(IPin* other, const AM_MEDIA_TYPE* type) noexcept;
  HRESULT TryTypeList(IPin* other, const AM_MEDIA_TYPE* pattern, IEnumMediaTypes* list) noexcept;
  HRESULT TryConnectWith(IPin* other, const AM_MEDIA_TYPE* type) noexcept;
};
