/*
 * Keeps the module's handle and server lock count, and passes process attach and detach on to the
 * table rows that have an init function.
 */
#include "server/module_entry.h"

#include "platform/kernel.h"
#include "server/factory_table.h"
#include "server/module_state.h"

HINSTANCE ModuleHandle = nullptr;
std::atomic<LONG> ServerLockCount{0};

void InitFactoryEntries(BOOL loading) noexcept {
  for (LONG index = 0; index < FactoryCount; ++index) {
    const FactoryEntry& entry = FactoryTable[index];
    if (entry.init) entry.init(loading, entry.classId);
  }
}

BOOL WINAPI ModuleEntry(HINSTANCE instance, DWORD reason, LPVOID) noexcept {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Nothing of the module depends on threads coming and going.
      DisableThreadLibraryCalls(instance);
      // Stored before the init functions run, so they can already use the handle.
      ModuleHandle = instance;
      InitFactoryEntries(TRUE);
      break;
    case DLL_PROCESS_DETACH:
      InitFactoryEntries(FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}
