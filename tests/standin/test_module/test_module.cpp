// A small in-process server for the stand-in's activation tests: DllGetClassObject hands out
// a class factory for CLSID_TestModuleObject, whose objects can be aggregated, and
// DllCanUnloadNow answers S_OK once none of its objects or factories is alive and no lock is
// held. Built with hidden visibility and without unique symbols, so that dlclose really
// unloads it.
#include <dlfcn.h>

#include <atomic>
#include <new>

#include "platform/com_runtime.h"
#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "tests/standin/test_module/test_module_interface.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts test objects and factories together: their constructors raise it and their destructors
// lower it, and DllCanUnloadNow reads it.
std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};
HMODULE moduleHandle = nullptr;

// Plays the loader's part for the module handle, as the real module does.
__attribute__((constructor)) void FindOwnHandle() {
  Dl_info info{};
  // An address inside this library makes dladdr report this library's base. If the lookup fails,
  // moduleHandle stays null, and GetModuleFileNameA then names the executable instead.
  if (dladdr(reinterpret_cast<void*>(&FindOwnHandle), &info)) {
    moduleHandle = static_cast<HMODULE>(info.dli_fbase);
  }
}

// Has two IUnknown faces. inner_ holds the real reference count and the interface lookup, while
// the object's own IUnknown methods forward to outer_. Standing alone, outer_ is &inner_, so both
// faces share one count; aggregated, the forwarded calls reach the outer object, which controls
// identity and lifetime.
class TestObject final : public ITestModuleObject {
 public:
  explicit TestObject(IUnknown* outer) noexcept : outer_(outer ? outer : &inner_) { ++liveObjects; }
  IUnknown* NonDelegating() noexcept { return &inner_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    return outer_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return outer_->Release(); }
  IUnknown* STDMETHODCALLTYPE Outer() noexcept override {
    return outer_ == &inner_ ? nullptr : outer_;
  }
  DWORD STDMETHODCALLTYPE ModulePath(LPSTR buffer, DWORD size) noexcept override {
    return GetModuleFileNameA(moduleHandle, buffer, size);
  }
  LONG STDMETHODCALLTYPE LiveObjects() noexcept override { return liveObjects.load(); }

 private:
  // Private, so that the object can't be deleted from outside; Inner may do it as a nested class.
  ~TestObject() { --liveObjects; }

  class Inner final : public IUnknown {
   public:
    explicit Inner(TestObject* self) noexcept : self_(self) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
      if (!out) return E_POINTER;
      if (iid == IID_IUnknown) {
        *out = this;
      } else if (iid == IID_ITestModuleObject) {
        *out = static_cast<ITestModuleObject*>(self_);
      } else {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      // Counts through the pointer being handed out: for IID_IUnknown that raises count_, while
      // for ITestModuleObject it goes through outer_, so an aggregated object's reference lands on
      // the outer object.
      static_cast<IUnknown*>(*out)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
      // Kept in a local because deleting self_ also destroys this Inner and its count_.
      const ULONG left = --count_;
      if (left == 0) delete self_;
      return left;
    }

   private:
    TestObject* const self_;
    std::atomic<ULONG> count_{0};
  };

  Inner inner_{this};
  IUnknown* const outer_;  // not counted; &inner_ when not aggregated
};

class Factory final : public IClassFactory {
 public:
  Factory() noexcept { ++liveObjects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) noexcept override {
    if (!out) return E_POINTER;
    // An aggregating caller must receive the non-delegating IUnknown, since the other interface
    // forwards to the outer object and would give it no hold on the inner one.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    auto* object = new (std::nothrow) TestObject(outer);
    if (!object) return E_OUTOFMEMORY;
    IUnknown* inner = object->NonDelegating();
    // Holds the new object, whose count starts at 0, during the query. On success the count goes
    // 1, 2, then 1 after Release, which is the caller's reference; on failure Release takes it
    // from 1 to 0 and deletes the object.
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      ++serverLocks;
    } else {
      --serverLocks;
    }
    return S_OK;
  }

 private:
  ~Factory() { --liveObjects; }
  std::atomic<ULONG> count_{0};
};

}  // namespace

MODULE_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  if (clsid != CLSID_TestModuleObject) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory;
  if (!factory) return E_OUTOFMEMORY;
  // The same temporary hold as in CreateInstance: if the factory lacks the requested interface,
  // the Release below deletes it.
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

MODULE_EXPORT HRESULT WINAPI DllCanUnloadNow() {
  // A factory that is merely held, with no lock taken, makes liveObjects 1 and so gives S_FALSE.
  return liveObjects.load() == 0 && serverLocks.load() <= 0 ? S_OK : S_FALSE;
}
