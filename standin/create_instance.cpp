// CoCreateInstance: after any failure that a test injected for the class, the stand-in's own
// classes from the class table (unless a test withdrew the class), then a class registered
// under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, whose default value (REG_SZ or
// REG_EXPAND_SZ, taken as it is) names the module that serves it (module_cache.h). The class
// context is not consulted: every class is in-process. No CoInitialize is needed.
//
// CoGetClassObject finds the class the same way, once, and hands out a class factory of the
// stand-in's (IClassFactory and IUnknown) that makes the objects: from the table row, or
// through the registered module's own factory, which it holds together with the module (kept
// loaded until the factory goes). Its CreateInstance answers a failure injected for the class
// as CoCreateInstance would, also one injected after the factory was handed out; the call
// countdown counts CoCreateInstance alone. The reserved argument (a remote server) is ignored.
//
// A class that is neither the stand-in's nor registered (no key, no InprocServer32, no or an
// empty default value, or a value of another type) answers REGDB_E_CLASSNOTREG; a registry
// that cannot be read (a damaged file, an injected failure) REGDB_E_READREGDB.
#include "standin/create_instance.h"

#include <new>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/class_table.h"
#include "standin/com_object.h"
#include "standin/guid_strings.h"
#include "standin/module_cache.h"
#include "standin/mutex.h"
#include "standin/registry_session.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

struct InjectedFailure {
  CLSID clsid;
  HRESULT result;
};

Mutex failuresLock;
std::vector<InjectedFailure> failures GUARDED_BY(failuresLock);
std::vector<CLSID> withdrawn GUARDED_BY(failuresLock);
LONG callCountdown GUARDED_BY(failuresLock) = 0;  // 0: none pending
HRESULT callResult GUARDED_BY(failuresLock) = S_OK;
CLSID failedClass GUARDED_BY(failuresLock) = {};

// Counts this call down; true, with the answer, for the one chosen to fail.
bool ThisCallFails(REFCLSID clsid, HRESULT* result) noexcept {
  MutexLock hold(&failuresLock);
  if (callCountdown == 0 || --callCountdown != 0) return false;
  failedClass = clsid;
  *result = callResult;
  return true;
}

bool InjectedFailureFor(REFCLSID clsid, HRESULT* result) noexcept {
  MutexLock hold(&failuresLock);
  for (const InjectedFailure& failure : failures) {
    if (failure.clsid == clsid) {
      *result = failure.result;
      return true;
    }
  }
  return false;
}

bool IsWithdrawn(REFCLSID clsid) noexcept {
  MutexLock hold(&failuresLock);
  for (const CLSID& c : withdrawn) {
    if (c == clsid) return true;
  }
  return false;
}

// An object of a stand-in class, made from its row.
HRESULT CreateFromRow(const StandinClass& row, IUnknown* outer, REFIID riid, void** ppv) noexcept {
  // Made inside an aggregate, an object can hand out only its non-delegating IUnknown: any
  // other interface would lead back to the outer object and outlive its own creation
  // reference.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  ComPtr<IUnknown> object;
  const HRESULT hr = row.create(outer, object.put());
  if (FAILED(hr)) return hr;
  // The creation reference goes with `object`; a refused interface destroys the new object.
  return object->QueryInterface(riid, ppv);
}

HRESULT LookupResult(LONG error) noexcept {
  return error == ERROR_FILE_NOT_FOUND ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
}

// The module path registered for the class.
HRESULT RegisteredServer(REFCLSID clsid, std::string* path) {
  RegistrySession session;
  KeyRef root, server;
  PredefinedRoot(HKEY_CLASSES_ROOT, &root);
  LONG error = session.Begin(TransactionKind::Read);
  if (error == ERROR_SUCCESS) {
    error = session.OpenKey(root, "CLSID\\" + BracedGuidText(clsid) + "\\InprocServer32", &server);
  }
  DWORD type = 0;
  if (error == ERROR_SUCCESS) error = session.QueryValue(server, "", &type, path);
  if (error != ERROR_SUCCESS) return LookupResult(error);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;
  // The stored string counts its terminator.
  while (!path->empty() && path->back() == '\0') path->pop_back();
  return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// The class factory that CoGetClassObject hands out.
class ActivationFactory final : public ComObject<ActivationFactory, IClassFactory> {
 public:
  static constexpr bool kStandsAlone = true;

  // A stand-in class: its row.
  ActivationFactory(const CLSID& clsid, const StandinClass* row) noexcept
      : ComObject(nullptr, 1), clsid_(clsid), row_(row) {
    ObjectCreated();
  }
  // A module's class: its factory (the reference is taken over) and the hold on the module.
  ActivationFactory(const CLSID& clsid, IClassFactory* served, ModuleHold* hold) noexcept
      : ComObject(nullptr, 1), clsid_(clsid), row_(nullptr), served_(served, AdoptRef), hold_(hold) {
    ObjectCreated();
  }

  IUnknown* Lookup(REFIID riid) noexcept {
    return SameGuid(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) noexcept override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    HRESULT injected = S_OK;
    if (InjectedFailureFor(clsid_, &injected)) return injected;
    if (!row_) return served_->CreateInstance(pUnkOuter, riid, ppvObject);
    return CreateFromRow(*row_, pUnkOuter, riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override {
    // A stand-in class lives as long as the process.
    return row_ ? S_OK : served_->LockServer(fLock);
  }

 private:
  friend ComObject;  // deletes the factory when its last reference goes
  ~ActivationFactory() {
    // The module's own factory goes while the module is still held.
    served_.reset();
    ReleaseModuleHold(hold_);
    ObjectDestroyed();
  }

  const CLSID clsid_;
  const StandinClass* const row_;  // null for a module's class; the table is static
  ComPtr<IClassFactory> served_;   // a module's factory, or null
  ModuleHold* const hold_ = nullptr;  // owned; null for a stand-in class
};

}  // namespace

// Test-only; should the vector fail to grow, the process ends (noexcept), which a test run
// reports plainly.
void SetCreateInstanceFailure(REFCLSID clsid, HRESULT result) noexcept {
  MutexLock hold(&failuresLock);
  for (InjectedFailure& failure : failures) {
    if (failure.clsid == clsid) {
      failure.result = result;
      return;
    }
  }
  failures.push_back({clsid, result});
}

void WithdrawStandinClass(REFCLSID clsid) noexcept {
  MutexLock hold(&failuresLock);
  for (const CLSID& c : withdrawn) {
    if (c == clsid) return;
  }
  withdrawn.push_back(clsid);
}

void SetCreateInstanceCallFailure(LONG nth, HRESULT result) noexcept {
  MutexLock hold(&failuresLock);
  callCountdown = nth > 0 ? nth : 0;
  callResult = result;
  failedClass = CLSID{};
}

LONG CreateInstanceCallCountdown() noexcept {
  MutexLock hold(&failuresLock);
  return callCountdown;
}

CLSID FailedCreateInstanceClass() noexcept {
  MutexLock hold(&failuresLock);
  return failedClass;
}

void ClearCreateInstanceFailures() noexcept {
  MutexLock hold(&failuresLock);
  failures.clear();
  withdrawn.clear();
  callCountdown = 0;
  failedClass = CLSID{};
}

}  // namespace standin

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD /*dwClsContext*/,
                                REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT injected = S_OK;
  if (standin::ThisCallFails(rclsid, &injected)) return injected;
  if (standin::InjectedFailureFor(rclsid, &injected)) return injected;
  const standin::StandinClass* row = standin::FindStandinClass(rclsid);
  if (row && !standin::IsWithdrawn(rclsid)) return standin::CreateFromRow(*row, pUnkOuter, riid, ppv);
  std::string path;
  HRESULT hr = S_OK;
  try {
    hr = standin::RegisteredServer(rclsid, &path);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  return standin::CreateFromModule(path, rclsid, pUnkOuter, riid, ppv);
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD /*dwClsContext*/, LPVOID /*pvReserved*/,
                                REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  if (standin::InjectedFailureFor(rclsid, &hr)) return hr;
  ComPtr<standin::ActivationFactory> factory;
  const standin::StandinClass* row = standin::FindStandinClass(rclsid);
  if (row && !standin::IsWithdrawn(rclsid)) {
    factory.attach(new (std::nothrow) standin::ActivationFactory(rclsid, row));
  } else {
    std::string path;
    try {
      hr = standin::RegisteredServer(rclsid, &path);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    IClassFactory* served = nullptr;
    standin::ModuleHold* hold = nullptr;
    hr = standin::TakeClassFactory(path, rclsid, &served, &hold);
    if (FAILED(hr)) return hr;
    factory.attach(new (std::nothrow) standin::ActivationFactory(rclsid, served, hold));
    if (!factory) {
      served->Release();
      standin::ReleaseModuleHold(hold);
    }
  }
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}
