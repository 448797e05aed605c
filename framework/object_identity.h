// Object identity: the module's live-object count, reference counting, interface lookup and
// aggregation. Every filter and pin of the framework rests on InnerUnknown; the class factory
// on CountedObject alone.
//
// An object's interfaces are its interface parts (InterfacePart<Object, Interface>), each a
// table of its own inside the object, whose QueryInterface, AddRef and Release go to the
// object's owner: the outer object when the object is part of an aggregate, otherwise the
// object's own non-delegating IUnknown. That IUnknown is the InnerUnknown base itself; its
// three methods lead to the virtual InnerQueryInterface, InnerAddRef and InnerRelease.
//
// The lookup rule of every InnerQueryInterface: compare the identifier with those the class
// itself adds, in its fixed order (FindOffered), hand out the matching part through
// HandOutInterface, otherwise defer to the base class. The chain ends in InnerUnknown, which
// answers IID_IUnknown with the object itself and anything else with E_NOINTERFACE and a null
// out pointer. So a successful lookup adds exactly one reference, a failed one leaves null,
// and a null out pointer always gives E_POINTER.
#pragma once

#include <initializer_list>

#include "framework/atomic_count.h"
#include "platform/result_codes.h"
#include "platform/unknown.h"

// Number of CountedObject instances alive in the module; 0 when the module is loaded.
// Whether the module may be unloaded depends on it.
extern AtomicCount LiveObjectCount;

// Counts itself in LiveObjectCount from construction to destruction. As the first base of
// every counted class, its destruction is the last step of the derived object's.
class CountedObject {
 public:
  // The object name is a debugging aid of the caller's; it is not kept.
  explicit CountedObject(const char* objectName) noexcept;
  ~CountedObject();
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

// Stores `part` (never null) into *out and takes one reference through `part`, so the
// reference lands where that interface's AddRef leads. A null out pointer gives E_POINTER.
HRESULT HandOutInterface(IUnknown* part, void** out) noexcept;

// One row of a class's lookup table: an identifier and the part that answers it.
struct InterfaceOffer {
  const IID* iid;
  IUnknown* part;
};

// The part of the first row whose identifier equals iid (all 16 bytes), or null.
IUnknown* FindOffered(std::initializer_list<InterfaceOffer> offers, REFIID iid) noexcept;

class InnerUnknown : public CountedObject, public IUnknown {
 public:
  // With an outer object, every interface part of this object reaches the outer object;
  // without one, the object's own non-delegating IUnknown. refCount starts at 0: the creator
  // takes the first reference.
  InnerUnknown(const char* objectName, IUnknown* outer) noexcept;
  virtual ~InnerUnknown();

  virtual HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept;
  // Both return the count after the change, never less than 1 while the object lives; the
  // InnerRelease that brings the count to 0 destroys the object and returns 0. InnerRelease
  // returns what its own decrement left (AddRef's count is read again: its caller's reference
  // keeps the object alive).
  virtual ULONG InnerAddRef() noexcept;
  virtual ULONG InnerRelease() noexcept;

  // What an aggregating outer object holds and what a lookup of IID_IUnknown hands out.
  IUnknown* NonDelegatingUnknown() noexcept { return this; }
  // Where the interface parts send QueryInterface, AddRef and Release.
  IUnknown* Owner() const noexcept { return owner; }

 private:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept final {
    return InnerQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return InnerAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept final { return InnerRelease(); }

 protected:
  IUnknown* const owner;  // not counted: the outer object or this object itself
  AtomicCount refCount;   // atomic; the plain store of the last release happens when no other
                          // reference exists
};

// An interface part of Object (a class derived from InnerUnknown) for Interface. Object
// implements the interface's own methods; the part supplies the three forwarding ones.
template <class Object, class Interface>
class InterfacePart : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept final {
    return Self()->Owner()->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return Self()->Owner()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept final { return Self()->Owner()->Release(); }

 protected:
  InterfacePart() = default;
  ~InterfacePart() = default;

 private:
  Object* Self() noexcept { return static_cast<Object*>(this); }
};
