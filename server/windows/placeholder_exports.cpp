// TEMPORARY. Stands in for the module's own sources in server/ (entry point, factory table,
// class factory, registration) until they exist, so that the Windows build runs end to end
// now: compile, link against the system libraries, export list, version resource, static
// runtime, and the check of the finished DLL. Nothing here works: every export answers that
// it is not implemented. Delete this file, and the branch of server/windows/CMakeLists.txt that
// adds it, when the real sources land.
#include "platform/result_codes.h"
#include "platform/types.h"
#include "server/module_entry.h"

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, LPVOID*) noexcept {
  return E_NOTIMPL;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() noexcept { return S_FALSE; }

extern "C" HRESULT WINAPI DllRegisterServer() noexcept { return E_NOTIMPL; }

extern "C" HRESULT WINAPI DllUnregisterServer() noexcept { return E_NOTIMPL; }

BOOL WINAPI ModuleEntry(HINSTANCE, DWORD, LPVOID) noexcept { return TRUE; }
