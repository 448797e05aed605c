// ComPtr: the one holder of a counted interface reference.
//
// A raw interface pointer never owns a reference; a ComPtr always does. Adoption is explicit:
// the pointer constructor takes a reference of its own, AdoptRef takes over the caller's, and
// put() hands out the slot for an out parameter and insists that the holder is empty.
// Assignment installs the new pointer (with its new reference) before giving back the old
// one, so assigning a holder to itself or to a pointer the old object keeps alive is safe.
#pragma once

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

  // Hands a new reference out through an interface's out parameter.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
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
