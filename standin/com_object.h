// ComObject: the reference count, interface lookup and aggregation that every COM object of
// the stand-in shares.
//
// A class derives from ComObject<Derived, Interfaces...> (its interfaces by single inheritance
// each) and supplies
//     IUnknown* Lookup(REFIID iid) noexcept;
// which answers the identifiers it offers, in its fixed order, with the matching interface
// pointer (cast to that interface, then to its IUnknown), or null. IID_IUnknown is answered
// here, so a class never lists it: with the first interface when the object stands alone,
// with the non-delegating IUnknown when it is part of an aggregate. The class's own list is
// tried first, so the identifier its callers ask for most (a sample's IMediaSample2, asked
// for every sample received) is answered at the first comparison; SameGuid compares.
//
// Aggregation: an object made with an outer object sends QueryInterface, AddRef and Release of
// every one of its interfaces to the outer object; only the non-delegating IUnknown
// (NonDelegatingUnknown, what the outer object holds) reaches the object's own count. A class
// that refuses aggregation refuses a non-null outer in its creation function.
//
// Lifetime: the count starts where the constructor says (1 for an object whose creator holds
// the first reference). The Release that brings it to 0 calls Derived::LastReferenceGone,
// which by default stabilises the count at 1 (so that a destructor that takes and gives back a
// reference to its own object cannot start a second destruction) and deletes the object. A
// class whose objects are not deleted at 0 (a pool's sample goes back to its pool) hides
// LastReferenceGone with its own.
#pragma once

#include <atomic>
#include <cstring>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "platform/unknown.h"

namespace standin {

// All 16 bytes, as two words rather than field by field.
inline bool SameGuid(REFGUID a, REFGUID b) noexcept {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // IUnknown of every interface of the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept final {
    return outer_ ? outer_->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final {
    return outer_ ? outer_->AddRef() : InnerAddRef();
  }
  ULONG STDMETHODCALLTYPE Release() noexcept final {
    return outer_ ? outer_->Release() : InnerRelease();
  }

  // What an aggregating outer object holds, and what a lookup of IID_IUnknown hands out.
  IUnknown* NonDelegatingUnknown() noexcept { return &inner_; }

 protected:
  // `outer` is not counted: the outer object owns this one.
  explicit ComObject(IUnknown* outer, ULONG initialCount) noexcept
      : outer_(outer), refCount_(initialCount) {}
  ~ComObject() = default;

  // The count of the object's own references (for a pool's sample, whether it is out).
  ULONG OwnCount() const noexcept { return refCount_.load(std::memory_order_acquire); }
  void SetOwnCount(ULONG count) noexcept { refCount_.store(count, std::memory_order_relaxed); }

  void LastReferenceGone() noexcept {
    SetOwnCount(1);
    delete static_cast<Derived*>(this);
  }

 private:
  // The non-delegating IUnknown: a small part of its own, so that it stays apart from the
  // delegating IUnknown of the interfaces.
  class Inner final : public IUnknown {
   public:
    explicit Inner(ComObject* object) noexcept : object_(object) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
      return object_->InnerQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return object_->InnerAddRef(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return object_->InnerRelease(); }

   private:
    ComObject* const object_;  // the object this part belongs to
  };

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    IUnknown* part = static_cast<Derived*>(this)->Lookup(riid);
    if (!part && SameGuid(riid, IID_IUnknown)) {
      part = outer_ ? &inner_ : FirstInterface<Interfaces...>();
    }
    *ppv = part;
    if (!part) return E_NOINTERFACE;
    // The reference lands where the handed-out interface's AddRef leads: the outer object for
    // an interface of an aggregated object, this object's count otherwise.
    part->AddRef();
    return S_OK;
  }
  template <class First, class...>
  IUnknown* FirstInterface() noexcept {
    return static_cast<First*>(static_cast<Derived*>(this));
  }
  ULONG InnerAddRef() noexcept { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InnerRelease() noexcept {
    const ULONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) static_cast<Derived*>(this)->LastReferenceGone();
    return left;
  }

  IUnknown* const outer_;  // not counted; null when the object is not aggregated
  std::atomic<ULONG> refCount_;
  Inner inner_{this};
};

}  // namespace standin
