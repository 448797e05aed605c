// EnumeratorIdentity: the IUnknown of the framework's enumerators, which are plain COM objects
// (not aggregatable, not in the live-object count). It answers its own interface identifier
// and IID_IUnknown with the enumerator itself, and counts references from 1 (the creator's);
// the Release that brings the count to 0 destroys the enumerator. Unlike InnerUnknown, the
// counts it returns are not raised to 1.
//
// Enumerator is the derived class; its destructor may be private if it befriends this base.
#pragma once

#include "framework/atomic_count.h"
#include "framework/object_identity.h"
#include "platform/guids.h"

template <class Enumerator, class Interface, const IID& kInterfaceId>
class EnumeratorIdentity : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept final {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, kInterfaceId) || IsEqualGUID(iid, IID_IUnknown))
      return HandOutInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final {
    return static_cast<ULONG>(refCount.Increment());
  }
  ULONG STDMETHODCALLTYPE Release() noexcept final {
    const LONG now = refCount.Decrement();
    if (now == 0) delete static_cast<Enumerator*>(this);
    return static_cast<ULONG>(now);
  }

 protected:
  EnumeratorIdentity() noexcept = default;
  ~EnumeratorIdentity() = default;

 private:
  AtomicCount refCount{1};  // atomic: any thread, no lock
};
