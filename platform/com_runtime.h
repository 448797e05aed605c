// Functions of the platform's COM runtime: apartments, object creation by class identifier,
// unloading of idle modules, the task allocator, and identifier text.
#pragma once

#include "platform/kernel.h"
#include "platform/records.h"
#include "platform/types.h"
#include "platform/unknown.h"

// Apartment kinds for CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

PLATFORM_API HRESULT WINAPI CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_API void WINAPI CoUninitialize();
PLATFORM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter,
                                             DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// The class factory of a class (IID_IClassFactory), found as CoCreateInstance finds the class:
// a program that makes many objects of one class looks the class up once. pvReserved names a
// remote server; null for an in-process class.
PLATFORM_API HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext,
                                             LPVOID pvReserved, REFIID riid, LPVOID* ppv);
PLATFORM_API void WINAPI CoFreeUnusedLibraries();
// Unloads the in-process servers that have said they may go at least dwUnloadDelay
// milliseconds ago (INFINITE: the default delay), for hosts where another thread may still be
// leaving a server's code; dwReserved is 0.
PLATFORM_API void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// Task memory: records and strings that cross an interface are allocated here and freed by
// the receiver.
PLATFORM_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
PLATFORM_API LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PLATFORM_API void WINAPI CoTaskMemFree(LPVOID pv);

// Writes the braced upper-case text of a GUID (38 characters and a terminator); returns the
// number of units written including the terminator, or 0 when cchMax is too small.
PLATFORM_API int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
PLATFORM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// The exports every in-process server provides, as the runtime calls them.
using DllGetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using DllCanUnloadNowFunction = HRESULT(WINAPI*)();
