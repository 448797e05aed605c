// Loaded in-process servers (see module_cache.h).
#include "standin/module_cache.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/mutex.h"

namespace standin {
namespace {

// Guards the list of modules and the counts of each entry. Never held while a module's code
// runs.
Mutex modulesLock;
// Only CoFreeUnusedLibraries removes entries, one call at a time under freeLock, so an entry
// it looks at without modulesLock stays where it is.
Mutex freeLock;

struct Module {
  // Fixed before the entry is on the list.
  std::string path;  // as the registry names it
  void* handle;      // one reference of the loader's, given back by dlclose
  DllGetClassObjectFunction getClassObject;
  DllCanUnloadNowFunction canUnloadNow;  // null: the module stays loaded
  // Activations under way, and how many ever started (so that a check made without the lock
  // can tell whether one came and went meanwhile).
  LONG activations GUARDED_BY(modulesLock) = 0;
  std::uint64_t started GUARDED_BY(modulesLock) = 0;
  // For a delayed unload: when the module first answered S_OK with no activation since (the
  // value of `started` then); `idle` false until it has.
  bool idle GUARDED_BY(modulesLock) = false;
  std::uint64_t idleStarted GUARDED_BY(modulesLock) = 0;
  std::chrono::steady_clock::time_point idleSince GUARDED_BY(modulesLock){};
};

// The list of modules.
std::vector<std::unique_ptr<Module>>& Modules_Locked() REQUIRES(modulesLock) {
  // Never destroyed: modules unloaded at exit run after this file's static objects are gone.
  static auto* const modules = new std::vector<std::unique_ptr<Module>>;
  return *modules;
}

Module* Find_Locked(const std::string& path) REQUIRES(modulesLock) {
  for (const auto& module : Modules_Locked()) {
    if (module->path == path) return module.get();
  }
  return nullptr;
}

// The module's entry with one activation counted, loading it if need be.
HRESULT Acquire(const std::string& path, Module** acquired) {
  {
    MutexLock hold(&modulesLock);
    if (Module* module = Find_Locked(path)) {
      ++module->activations;
      ++module->started;
      *acquired = module;
      return S_OK;
    }
  }
  // Loading runs the module's constructors, which may call the stand-in: no lock held.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  auto made = std::unique_ptr<Module>(new (std::nothrow)
                                          Module{path, handle, getClassObject, canUnloadNow});
  if (!made) {
    dlclose(handle);
    return E_OUTOFMEMORY;
  }
  void* surplus = nullptr;
  {
    MutexLock hold(&modulesLock);
    Module* module = Find_Locked(path);
    if (module) {
      // Another thread loaded it first; ours is a second reference to give back.
      surplus = handle;
    } else {
      Modules_Locked().push_back(std::move(made));
      module = Modules_Locked().back().get();
    }
    ++module->activations;
    ++module->started;
    *acquired = module;
  }
  if (surplus) dlclose(surplus);
  return S_OK;
}

void Release(Module* module) noexcept {
  MutexLock hold(&modulesLock);
  --module->activations;
}

}  // namespace

struct ModuleHold {
  Module* module;
};

HRESULT CreateFromModule(const std::string& path, REFCLSID clsid, IUnknown* outer, REFIID iid,
                         void** object) noexcept {
  *object = nullptr;
  Module* module = nullptr;
  HRESULT hr = S_OK;
  try {
    hr = Acquire(path, &module);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  {
    ComPtr<IClassFactory> factory;
    hr = module->getClassObject(clsid, IID_IClassFactory, factory.put_void());
    if (SUCCEEDED(hr) && !factory) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(outer, iid, object);
    if (FAILED(hr)) *object = nullptr;
    // The factory goes while the activation still holds the module.
  }
  Release(module);
  return hr;
}

HRESULT TakeClassFactory(const std::string& path, REFCLSID clsid, IClassFactory** factory,
                         ModuleHold** hold) noexcept {
  *factory = nullptr;
  *hold = nullptr;
  auto* made = new (std::nothrow) ModuleHold{nullptr};
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  try {
    hr = Acquire(path, &made->module);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete made;
    return hr;
  }
  ComPtr<IClassFactory> served;
  hr = made->module->getClassObject(clsid, IID_IClassFactory, served.put_void());
  if (SUCCEEDED(hr) && !served) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    served.reset();
    ReleaseModuleHold(made);
    return hr;
  }
  *factory = served.detach();
  *hold = made;
  return S_OK;
}

void ReleaseModuleHold(ModuleHold* hold) noexcept {
  if (!hold) return;
  Release(hold->module);
  delete hold;
}

void FreeUnusedModules(DWORD delayMilliseconds) noexcept {
  std::vector<std::unique_ptr<Module>> unloading;
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::milliseconds delay(delayMilliseconds);
  try {
    MutexLock freeing(&freeLock);
    struct Candidate {
      Module* module;
      std::uint64_t started;
    };
    std::vector<Candidate> candidates;
    {
      MutexLock hold(&modulesLock);
      for (const auto& module : Modules_Locked()) {
        if (module->activations == 0 && module->canUnloadNow) {
          candidates.push_back({module.get(), module->started});
        }
      }
    }
    unloading.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
      const bool canGo = candidate.module->canUnloadNow() == S_OK;
      MutexLock hold(&modulesLock);
      Module* const module = candidate.module;
      if (!canGo || module->activations != 0 || module->started != candidate.started) {
        module->idle = false;
        continue;
      }
      if (delay.count() > 0) {
        // The first S_OK starts the delay; an activation since starts it again.
        if (!module->idle || module->idleStarted != module->started) {
          module->idle = true;
          module->idleStarted = module->started;
          module->idleSince = now;
          continue;
        }
        if (now - module->idleSince < delay) continue;
      }
      auto& modules = Modules_Locked();
      for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (it->get() == module) {
          unloading.push_back(std::move(*it));
          modules.erase(it);
          break;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // What could not be looked at stays loaded until the next call; what was taken out goes.
  }
  // Unloading runs the modules' destructors, which may call the stand-in: no lock held.
  for (const auto& module : unloading) dlclose(module->handle);
}

LONG LoadedModules() noexcept {
  MutexLock hold(&modulesLock);
  return static_cast<LONG>(Modules_Locked().size());
}

}  // namespace standin

void WINAPI CoFreeUnusedLibraries() { standin::FreeUnusedModules(0); }

void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
  // The platform's default delay: ten minutes.
  standin::FreeUnusedModules(dwUnloadDelay == INFINITE ? 10 * 60 * 1000 : dwUnloadDelay);
}
