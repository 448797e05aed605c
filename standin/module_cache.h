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
// answer S_OK, unless an activation started meanwhile. As on the platform, a module that
// answers S_OK while one of its threads is still leaving its code (a last Release returning)
// is the module's fault.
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

// CoFreeUnusedLibraries.
void FreeUnusedModules() noexcept;

// Modules loaded and not yet unloaded.
LONG LoadedModules() noexcept;

}  // namespace standin
