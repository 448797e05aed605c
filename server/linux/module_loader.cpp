// The Linux module's part of the platform's loader: the dynamic loader runs the module's ELF
// constructor when it maps the module and its destructor when it unmaps it, and these call the
// module's entry point with process attach and detach, as the platform's loader would.
//
// The module's handle is its base address, which the stand-in's GetModuleFileNameA resolves
// back to the module's file.
#include <dlfcn.h>

#include "platform/kernel.h"
#include "server/module_entry.h"
#include "server/module_state.h"

namespace {

// Any symbol of the module leads dladdr to the module; this one is the module's own.
__attribute__((constructor)) void AttachModule() {
  Dl_info info{};
  HINSTANCE self = nullptr;
  if (dladdr(reinterpret_cast<void*>(&AttachModule), &info)) {
    self = static_cast<HINSTANCE>(info.dli_fbase);
  }
  ModuleEntry(self, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachModule() {
  ModuleEntry(ModuleHandle, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
