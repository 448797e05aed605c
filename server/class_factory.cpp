#include "server/class_factory.h"

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "server/module_state.h"

ClassFactory::ClassFactory(const FactoryEntry* entry) noexcept
    : CountedObject("class factory"), entry(entry) {}

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ClassFactory::AddRef() noexcept { return static_cast<ULONG>(refCount.Increment()); }

ULONG ClassFactory::Release() noexcept {
  const LONG left = refCount.Decrement();
  if (left != 0) return static_cast<ULONG>(left);
  delete this;
  return 0;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  // An aggregate's outer object must be able to reach the inner object's own identity; any
  // other interface would lead back to the outer object.
  if (outer && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT result = S_OK;
  // The non-delegating IUnknown: these calls reach the object's own count and lookup.
  IUnknown* object = entry->create(outer, &result);
  if (!object) return FAILED(result) ? result : E_OUTOFMEMORY;
  if (FAILED(result)) {
    // Half made, and nobody holds a reference yet: the first reference, given back, runs its
    // destructor.
    object->AddRef();
    object->Release();
    return result;
  }
  // The factory's own reference keeps the object alive through the lookup; when the lookup
  // fails, giving it back destroys the object, otherwise the caller holds the only reference.
  object->AddRef();
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT ClassFactory::LockServer(BOOL lock) noexcept {
  if (lock) {
    ServerLockCount.fetch_add(1);
    return S_OK;
  }
  // A surplus unlock (a client giving back a lock it never took) must not cancel another
  // client's lock: the count would stand at 0 while that client holds one, and the module
  // could be unloaded under it. So the count never goes below 0.
  LONG current = ServerLockCount.load();
  while (current > 0 && !ServerLockCount.compare_exchange_weak(current, current - 1)) {
  }
  return S_OK;
}
