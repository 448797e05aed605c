// The DLL's entry point.
//
// The loader enters the C runtime's DLL start-up code first; it sets up the runtime (static
// constructors, thread-local storage) before it calls DllMain for process attach, and tears it
// down after DllMain's process detach. DllMain hands every call to the module's own entry
// point, which is the same on every target.
#include "server/module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
  return ModuleEntry(instance, reason, reserved);
}
