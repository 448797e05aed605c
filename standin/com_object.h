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
//
// Two choices a class may make, both off unless it says so:
// - `static constexpr bool kSoleHolderShortcut = true;`: the Release of a count of 1 stores 0
//   instead of changing the count with a locked instruction. A count of 1 seen by Release is
//   the caller's own reference and the only one, and the caller is giving it up, so no other
//   thread may be using the object then (it would need a reference of its own, or one lent by
//   the caller, who may not lend what it is releasing). AddRef has no such shortcut: the one
//   holder may lend its reference to threads that each AddRef at the same moment. For objects
//   that pass through one holder after another, a pool's sample above all, where the locked
//   instruction is most of the cost of a reference. An object that anyone reaches without a
//   counted reference (a table of uncounted pointers that AddRefs what it finds) must not take
//   it.
// - `ULONG ReferencesBesidesOwn() const noexcept`: references the object counts apart from its
//   own count (an allocator's samples that are out), added to what AddRef and Release report.
//   The object's lifetime is then its own business: LastReferenceGone runs when its own count
//   reaches 0, whatever the other references.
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

// Whether Derived says that its objects are never aggregated (see above).
template <class Derived>
constexpr bool StandsAlone() noexcept {
  if constexpr (requires { Derived::kStandsAlone; }) {
    return Derived::kStandsAlone;
  } else {
    return false;
  }
}

// Whether Derived takes the sole holder's shortcut (see above).
template <class Derived>
constexpr bool TakesSoleHolderShortcut() noexcept {
  if constexpr (requires { Derived::kSoleHolderShortcut; }) {
    return Derived::kSoleHolderShortcut;
  } else {
    return false;
  }
}

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // IUnknown of every interface of the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept final {
    if (Aggregated()) return outer_->QueryInterface(riid, ppv);
    return InnerQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final {
    return Aggregated() ? outer_->AddRef() : InnerAddRef();
  }
  ULONG STDMETHODCALLTYPE Release() noexcept final {
    return Aggregated() ? outer_->Release() : InnerRelease();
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

  // Whether calls on the object's interfaces go to an outer object; never for an object that
  // stands alone.
  bool Aggregated() const noexcept {
    if constexpr (StandsAlone<Derived>()) {
      return false;
    } else {
      return outer_ != nullptr;
    }
  }

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    IUnknown* part = static_cast<Derived*>(this)->Lookup(riid);
    if (!part && SameGuid(riid, IID_IUnknown)) {
      part = Aggregated() ? &inner_ : FirstInterface<Interfaces...>();
    }
    *ppv = part;
    if (!part) return E_NOINTERFACE;
    // The reference lands where the handed-out interface's AddRef leads: the outer object for
    // an interface of an aggregated object, this object's count otherwise. An object that
    // stands alone hands out only interfaces of its own.
    if constexpr (StandsAlone<Derived>()) {
      InnerAddRef();
    } else {
      part->AddRef();
    }
    return S_OK;
  }
  template <class First, class...>
  IUnknown* FirstInterface() noexcept {
    return static_cast<First*>(static_cast<Derived*>(this));
  }
  ULONG InnerAddRef() noexcept {
    return Reported(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG InnerRelease() noexcept {
    if constexpr (TakesSoleHolderShortcut<Derived>()) {
      // The caller's reference is the only one, so the object is this thread's alone. The
      // acquire pairs with the acq_rel decrement of whoever gave up the reference before, so
      // that all it did with the object comes before LastReferenceGone.
      if (refCount_.load(std::memory_order_acquire) == 1) {
        refCount_.store(0, std::memory_order_relaxed);
      } else if (const ULONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1) {
        return left;
      }
      // One call, so that it may be inlined.
      static_cast<Derived*>(this)->LastReferenceGone();
      return 0;
    }
    const ULONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // Read before LastReferenceGone, which may end the object.
      const ULONG reported = Reported(0);
      static_cast<Derived*>(this)->LastReferenceGone();
      return reported;
    }
    return Reported(left);
  }
  ULONG Reported(ULONG own) const noexcept {
    if constexpr (requires(const Derived& d) { d.ReferencesBesidesOwn(); }) {
      return own + static_cast<const Derived*>(this)->ReferencesBesidesOwn();
    } else {
      return own;
    }
  }

  IUnknown* const outer_;  // not counted; null when the object is not aggregated
  std::atomic<ULONG> refCount_;
  Inner inner_{this};
};

}  // namespace standin
