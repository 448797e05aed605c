// The module's four exports, by name, as every in-process server of the platform has them.
//
// On Linux they are the only symbols the module file exports (hidden visibility everywhere
// else, and the export list server/linux/exports.map); on Windows the module-definition file
// names them. Any thread may call them; none takes a lock.
#pragma once

#include "platform/types.h"

#if defined(_WIN32)
#define MODULE_EXPORT extern "C"
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A new class factory for a class of FactoryTable, with one reference, for IID_IUnknown or
// IID_IClassFactory. E_POINTER for a null out pointer; E_NOINTERFACE for another interface
// (checked before the class); CLASS_E_CLASSNOTAVAILABLE for a class not in the table (the out
// pointer is left as it was on these three); E_OUTOFMEMORY, with null stored, when the factory
// cannot be allocated.
MODULE_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* out) noexcept;
// S_OK when no object of the module is alive and no server lock is held, otherwise S_FALSE.
MODULE_EXPORT HRESULT WINAPI DllCanUnloadNow() noexcept;
// RegisterModule(TRUE) and RegisterModule(FALSE) (server/server_registration.h).
MODULE_EXPORT HRESULT WINAPI DllRegisterServer() noexcept;
MODULE_EXPORT HRESULT WINAPI DllUnregisterServer() noexcept;
