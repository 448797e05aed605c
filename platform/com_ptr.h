// ComPtr: the one holder of a counted interface reference.
//
// A raw interface pointer never owns a reference; a ComPtr always does. Adoption is explicit:
// the pointer constructor takes a reference of its own, AdoptRef takes over the caller's, and
// put() hands out the slot for an out parameter and insists that the holder is empty.
// Assignment installs the new pointer (with its new reference) before giving back the old
// one, so assigning a holder to itself or to a pointer the old object keeps alive is safe.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <utility>

#include "platform/result_codes.h"
#include "platform/unknown.h"

struct AdoptRefTag {
  explicit AdoptRefTag() = default;
};
inline constexpr AdoptRefTag AdoptRef{};

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(T* p, AdoptRefTag) noexcept : p_(p) {}
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(other.detach()) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    assign(other.p_);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, other.detach());
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Takes a reference of its own on p.
  void assign(T* p) noexcept {
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // Takes over the caller's reference on p.
  void attach(T* p) noexcept {
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // Gives the reference to the caller.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    T* old = std::exchange(p_, nullptr);
    if (old) old->Release();
  }

  // The slot for an out parameter that delivers a reference.
  T** put() noexcept {
    assert(p_ == nullptr && "put() on a holder that owns a reference");
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // Hands a new reference out through an interface's out parameter: the one pointer it read,
  // with that pointer's reference.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    T* const p = p_;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A counted reference that one thread may change while others read it without a lock: a
// pin's peer, changed under the filter lock and read by calls that take none. Changes are
// made by one thread at a time (the caller's lock); a reader gets one pointer, whole, and
// keeps the object alive by other means (a peer's filter is kept by the graph while the
// connection stands). The holder gives back its reference when it goes.
template <class T>
class SharedComPtr {
 public:
  SharedComPtr() noexcept = default;
  ~SharedComPtr() { reset(); }
  SharedComPtr(const SharedComPtr&) = delete;
  SharedComPtr& operator=(const SharedComPtr&) = delete;

  // Takes a reference on `p` and installs it before giving back the old one.
  void assign(T* p) noexcept {
    if (p) p->AddRef();
    T* old = p_.exchange(p, std::memory_order_acq_rel);
    if (old) old->Release();
  }
  void reset() noexcept { assign(nullptr); }

  // Hands a new reference out through an interface's out parameter: the one pointer it read,
  // with that pointer's reference.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    T* const p = get();
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  // The one pointer read, with a reference of the caller's own for a call through it: the
  // holder may be reset meanwhile.
  ComPtr<T> Held() const noexcept { return ComPtr<T>(get()); }

  T* get() const noexcept { return p_.load(std::memory_order_acquire); }
  T* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }

 private:
  std::atomic<T*> p_{nullptr};
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const U* b) noexcept {
  return a.get() == b;
}

// QueryInterface into a holder. A failed query hands out no reference, so whatever it left in
// the out slot is dropped without a Release; a success that yields null counts as
// E_NOINTERFACE. On failure the holder is left as it was.
template <class T, class Source>
HRESULT QueryInto(Source* from, REFIID iid, ComPtr<T>& into) noexcept {
  T* raw = nullptr;
  HRESULT hr = from->QueryInterface(iid, reinterpret_cast<void**>(&raw));
  if (FAILED(hr)) return hr;
  if (!raw) return E_NOINTERFACE;
  into.attach(raw);
  return hr;
}
