// The module's self-registration: the COM server keys under HKEY_CLASSES_ROOT that let the COM
// runtime find the module by class identifier, and the filter mapper entries of the filters in
// FactoryTable. Registering writes the keys first and then the mapper entries; unregistering
// takes the mapper entries out first and then the keys. Neither undoes its first half when the
// second fails.
//
// Keys written for each row (all REG_SZ, in the ANSI code page):
//   CLSID\{class}                   (default) the row's name
//   CLSID\{class}\InprocServer32    (default) the module's full path
//                                   ThreadingModel "Both"
//
// A Win32 error e is reported as HRESULT_FROM_WIN32(e) (0x80070000 | e). Everything runs on the
// calling thread, takes no lock and keeps no state.
#pragma once

#include "platform/types.h"

// DllRegisterServer (TRUE) and DllUnregisterServer (FALSE): reads the module's path through
// ModuleHandle, writes the server keys when registering, then, between CoInitialize and
// CoUninitialize (which balances only a successful CoInitialize), enters or removes the filters
// with IFilterMapper2, or IFilterMapper when the first cannot be created, and when
// unregistering finally removes the server keys. Refused before anything is written or
// removed: a path that does not fit MAX_PATH characters, with
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), and one that does not pass through the ANSI
// code page unchanged (checked against GetModuleFileNameW), with
// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION).
HRESULT RegisterModule(BOOL doRegister) noexcept;

// WriteServerKeys for every row of FactoryTable (registering) or RemoveServerKeys (not), in
// table order, stopping at the first failure; the last code.
HRESULT UpdateAllServerKeys(LPCWSTR modulePath, BOOL doRegister) noexcept;

// Creates or opens CLSID\{class} and its subkey `serverKeyName` and sets the three values.
// Existing values are overwritten, so registering twice leaves one set of keys. S_OK or the
// first registry failure; keys and values written before it stay.
HRESULT WriteServerKeys(REFCLSID classId, LPCWSTR name, LPCWSTR modulePath,
                        LPCWSTR threadingModel, LPCWSTR serverKeyName) noexcept;

// Deletes CLSID\{class} with everything under it, as DeleteKeyTree does. S_OK when the class
// key is gone afterwards, also when it was never there, so unregistering twice succeeds twice;
// when it stays, HRESULT_FROM_WIN32 of the first registry error that kept a key of its tree.
HRESULT RemoveServerKeys(REFCLSID classId) noexcept;

// Deletes parent\name and every key under it, as far as it can: a subkey that cannot be
// removed (no right to, a registry error) is left with its ancestors and the rest is removed.
// It goes down no further than the registry keeps keys (kDeepestKeyLevel levels below
// parent\name): a key below that, which only something other than the registry can have
// written, stays like one that cannot be removed. E_FAIL, deleting nothing, for an empty or
// null name; otherwise S_OK, also when the key does not exist or cannot be opened.
HRESULT DeleteKeyTree(HKEY parent, LPCSTR name) noexcept;
