// The module's entry point, as the platform's loader calls a module's entry point: with the
// module's own instance handle, the reason (DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH, and the
// thread reasons until the module switches them off) and the loader's reserved pointer.
//
// It is not exported. On Windows the DLL's DllMain calls it (server/windows/dll_main.cpp); on
// Linux an ELF constructor and destructor of the module call it with process attach and
// detach. It never fails: the result is always TRUE.
#pragma once

#include "platform/types.h"

BOOL WINAPI ModuleEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept;
