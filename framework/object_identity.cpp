#include "framework/object_identity.h"

#include "platform/guids.h"

AtomicCount LiveObjectCount{0};

CountedObject::CountedObject(const char*) noexcept { LiveObjectCount.Increment(); }

CountedObject::~CountedObject() { LiveObjectCount.Decrement(); }

HRESULT HandOutInterface(IUnknown* part, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = part;
  part->AddRef();
  return S_OK;
}

IUnknown* FindOffered(std::initializer_list<InterfaceOffer> offers, REFIID iid) noexcept {
  for (const InterfaceOffer& offer : offers) {
    if (IsEqualGUID(*offer.iid, iid)) return offer.part;
  }
  return nullptr;
}

InnerUnknown::InnerUnknown(const char* objectName, IUnknown* outer) noexcept
    : CountedObject(objectName), owner(outer ? outer : NonDelegatingUnknown()), refCount(0) {}

InnerUnknown::~InnerUnknown() = default;

HRESULT InnerUnknown::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) return HandOutInterface(NonDelegatingUnknown(), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG InnerUnknown::InnerAddRef() noexcept {
  refCount.Increment();
  LONG now = refCount.Load();
  return static_cast<ULONG>(now > 1 ? now : 1);
}

ULONG InnerUnknown::InnerRelease() noexcept {
  // The count this decrement left, never a second read of the object: once this thread's
  // reference is given back, another thread's Release may destroy the object at any moment.
  const LONG left = refCount.Decrement();
  if (left != 0) return static_cast<ULONG>(left > 1 ? left : 1);
  // Stabilise the count at 1 before destruction: a destructor that takes a reference on its
  // own object (a QueryInterface, an AddRef and Release pair) must not bring the count to 0 a
  // second time and destroy the object again.
  refCount.Store(1);
  delete this;
  return 0;
}
