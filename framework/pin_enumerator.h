// PinEnumerator: IEnumPins over the pins of a FilterCore.
//
// It takes a snapshot of the filter's PinVersion and PinCount; when the version has changed,
// Next refreshes silently and passes over the pins it already handed out, while Skip and Clone
// report VFW_E_ENUM_OUT_OF_SYNC. It holds one reference on the filter (through IBaseFilter) for
// its whole life. A plain COM object: not aggregatable, not in the live-object count, no lock
// (concurrent calls on one enumerator are the caller's business; the count is atomic).
#pragma once

#include "framework/enumerator_identity.h"
#include "framework/pointer_list.h"
#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"

class FilterCore;

class PinEnumerator final
    : public EnumeratorIdentity<PinEnumerator, IEnumPins, IID_IEnumPins> {
 public:
  // One reference, the creator's. With a source, continues where the source stands.
  PinEnumerator(FilterCore* filter, const PinEnumerator* source) noexcept;

  HRESULT STDMETHODCALLTYPE Next(ULONG requested, IPin** pins, ULONG* fetched) noexcept override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) noexcept override;

 private:
  friend EnumeratorIdentity;
  ~PinEnumerator();
  void TakeSnapshot() noexcept;
  bool InSync() noexcept;

  // The enumerator takes no lock: its fields are used by one caller at a time (concurrent
  // calls on one enumerator are the caller's business); the count is atomic.
  LONG position = 0;       // index of the next pin to look at
  LONG snapshotCount = 0;  // the filter's PinCount at the snapshot
  FilterCore* const filter;              // kept alive by filterReference
  ComPtr<IBaseFilter> filterReference;   // the enumerator's reference on the filter
  LONG snapshotVersion = 0;              // the filter's PinVersion at the snapshot
  PointerList returnedPins;  // PinCore pointers handed out since construction or Reset
};
