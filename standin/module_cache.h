// Internal to the stand-in: the in-process servers that CoCreateInstance loads for registered
// classes, kept loaded until CoFreeUnusedLibraries finds them idle. Thread-safe.
//
// One entry per module path as the registry names it, each holding one reference of the
// dynamic loader (dlopen with RTLD_NOW | RTLD_LOCAL). A module that cannot be loaded answers
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), whatever the loader's reason (no such file, not a
// loadable object, a missing dependency); one without the export DllGetClassObject answers
// CO_E_ERRORINDLL and is not kept. A module without DllCanUnloadNow is never unloaded.
//
// CoFreeUnusedLibraries asks each module with no activation under way whether it can go
// (DllCanUnloadNow, called without any lock of the stand-in's held) and unloads those that
// answer S_OK, unless an activation started meanwhile. No module can help running a little of
// its own code after its last object has gone (the rest of that last Release), so a module
// that answers S_OK may still have a thread inside it: unloading at once is safe only where no
// other thread can be releasing the module's objects, as in a host with one thread, and that
// is what CoFreeUnusedLibraries does. CoFreeUnusedLibrariesEx(delay, 0) unloads a module only
// once it has answered S_OK, with no activation since, for at least `delay` milliseconds, on
// a later call than the one that first heard it (INFINITE: the platform's ten minutes; 0: at
// once, as CoFreeUnusedLibraries): the host for threads that may still be leaving a module.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/unknown.h"

namespace standin {

// Loads the module (or finds it loaded), asks its DllGetClassObject for the class factory of
// `clsid`, and its CreateInstance for the object, with `outer` passed on. The factory is
// released before returning. *object is left null on failure.
HRESULT CreateFromModule(const std::string& path, REFCLSID clsid, IUnknown* outer, REFIID iid,
                         void** object) noexcept;

// A module kept loaded for a class factory handed out by CoGetClassObject: counted as an
// activation under way until given back, so CoFreeUnusedLibraries leaves it alone.
struct ModuleHold;

// Loads the module (or finds it loaded) and asks its DllGetClassObject for the class factory
// of `clsid`. On success *factory holds it and *hold keeps the module; on failure both are
// null. The factory goes before the hold (ReleaseModuleHold).
HRESULT TakeClassFactory(const std::string& path, REFCLSID clsid, IClassFactory** factory,
                         ModuleHold** hold) noexcept;
void ReleaseModuleHold(ModuleHold* hold) noexcept;

// CoFreeUnusedLibrariesEx; CoFreeUnusedLibraries is a delay of 0.
void FreeUnusedModules(DWORD delayMilliseconds) noexcept;

// Modules loaded and not yet unloaded.
LONG LoadedModules() noexcept;

}  // namespace standin
