// MediaTypeEnumerator: IEnumMediaTypes over the preferred media types of a PinCore.
//
// It takes a snapshot of the pin's TypeVersion; every call but Reset (and a Skip of 0) reports
// VFW_E_ENUM_OUT_OF_SYNC once the version has changed. Each type handed out is a new record in
// task memory that the caller gives back with DisposeMediaTypeRecord. It holds one reference on
// the pin (through IPin, so on the pin's filter) for its whole life. A plain COM object: not
// aggregatable, not in the live-object count, no lock (the count is atomic).
#pragma once

#include "framework/enumerator_identity.h"
#include "platform/com_ptr.h"
#include "platform/pin_interfaces.h"

class PinCore;

class MediaTypeEnumerator final
    : public EnumeratorIdentity<MediaTypeEnumerator, IEnumMediaTypes, IID_IEnumMediaTypes> {
 public:
  // One reference, the creator's. With a source, continues where the source stands.
  MediaTypeEnumerator(PinCore* pin, const MediaTypeEnumerator* source) noexcept;

  HRESULT STDMETHODCALLTYPE Next(ULONG requested, AM_MEDIA_TYPE** types,
                                 ULONG* fetched) noexcept override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) noexcept override;

 private:
  friend EnumeratorIdentity;
  ~MediaTypeEnumerator();
  bool InSync() noexcept;

  // The enumerator takes no lock: its fields are used by one caller at a time (concurrent
  // calls on one enumerator are the caller's business); the count is atomic.
  LONG position = 0;               // index of the next type to ask for; never wraps
  PinCore* const pin;              // kept alive by pinReference
  ComPtr<IPin> pinReference;       // the enumerator's reference, which lands on the filter
  LONG snapshotVersion = 0;        // the pin's TypeVersion at the snapshot
};
