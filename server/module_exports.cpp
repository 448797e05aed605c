/*
 * Serves the platform's requests to the module: it finds the table row for a class and wraps it in
 * a factory, reports whether unloading is possible, and leaves registration to RegisterModule.
 */
#include "server/module_exports.h"

#include <new>

#include "framework/object_identity.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "server/class_factory.h"
#include "server/factory_table.h"
#include "server/module_state.h"
#include "server/server_registration.h"

HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* out) noexcept {
  if (!out) return E_POINTER;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  const FactoryEntry* entry = nullptr;
  // Stops at the first match, so an earlier row would win over a duplicate identifier.
  for (LONG index = 0; index < FactoryCount && !entry; ++index) {
    if (IsEqualGUID(*FactoryTable[index].classId, classId)) entry = &FactoryTable[index];
  }
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  ClassFactory* factory = new (std::nothrow) ClassFactory(entry);
  *out = static_cast<IClassFactory*>(factory);
  if (!factory) return E_OUTOFMEMORY;
  // A new factory's count is 0; this reference belongs to the caller.
  factory->AddRef();
  return S_OK;
}

HRESULT WINAPI DllCanUnloadNow() noexcept {
  if (ServerLockCount.load() > 0 || LiveObjectCount.Load() != 0) return S_FALSE;
  return S_OK;
}

HRESULT WINAPI DllRegisterServer() noexcept { return RegisterModule(TRUE); }

HRESULT WINAPI DllUnregisterServer() noexcept { return RegisterModule(FALSE); }
