/*
 * Finds one class factory for the PCM wrapper and makes filters from it. Prepare settles the
 * source once: a named module file, else COM activation, else a module file near the program.
 * LoadModule handles both file cases. The chosen factory and way stay in the maker, and Make only
 * calls that factory, so Prepare has to succeed first. The registry watch is process-wide state
 * that the maker installs, swaps briefly in ReadFailure and removes at its end.
 */
#include "host/wrapper_maker.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "filter/pcm_wrapper_filter.h"
#include "host/progress_console.h"
#include "host/result_names.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "server/module_version.h"

namespace {

constexpr char kModuleFile[] = VELMORA_MODULE_NAME ".so";
// Where `cmake --install` puts the module, from the programs' folder (host/CMakeLists.txt).
constexpr char kInstalledModuleFolder[] = VELMORA_INSTALLED_MODULE_FOLDER;

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
  // path does not.
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  // dlopen searches the library folders for a name without a slash; resolving it first ties such a
  // name to the current folder. A path that cannot be resolved is passed on as given.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// "CLSID\{5A3E9C71-...}\InprocServer32"
std::string ServerKeyPath() {
  // The braced text takes 38 units and a terminator, so 40 are enough. It is plain ASCII, which is
  // why the cast to char below loses nothing.
  WCHAR text[40] = {};
  StringFromGUID2(CLSID_VelmoraPcmWrapper, text, 40);
  std::string path = "CLSID\\";
  for (const WCHAR* unit = text; *unit; ++unit) path += static_cast<char>(*unit);
  return path + "\\InprocServer32";
}

// The module file the registry names for the wrapper's class; empty when it cannot be read.
std::string RegisteredModule() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ServerKeyPath().c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  char value[PATH_MAX + 1] = {};
  DWORD type = 0;
  // One byte less than the zeroed buffer holds, so the text ends in a zero even if the stored
  // value has no terminator.
  DWORD size = sizeof(value) - 1;
  const LONG error =
      RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  return value;
}

std::string RegistryFile() {
  const DWORD length = StandinRegistryPath(nullptr, 0);
  std::string path(length, '\0');
  // The first call gave the length without the terminator; length + 1 also offers the slot that
  // the string keeps for its own.
  if (length > 0) StandinRegistryPath(path.data(), length + 1);
  return path;
}

}  // namespace

std::string WrapperMaker::ReadFailure() {
  // Asked once more, without waiting again for a file that another process holds.
  StandinRegistryWaitWatch once = watch;
  // The shortest limit is 1, since 0 would mean the registry's own bound.
  once.limitMilliseconds = 1;
  StandinWatchRegistryWaits(&once);
  HKEY key = nullptr;
  const LONG error = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  // The temporary watch is a local, so it must be replaced before returning. A maker without a
  // watch of its own leaves none installed.
  StandinWatchRegistryWaits(watch.stopRequested ? &watch : nullptr);
  // If this second read gets through, or merely finds no CLSID key, it explains nothing, and the
  // general code is described instead.
  return DescribeResult(error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND
                            ? REGDB_E_READREGDB
                            : HRESULT_FROM_WIN32(static_cast<DWORD>(error)));
}

std::string ProgramFolder() {
  char path[PATH_MAX + 1] = {};
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return ".";
  // readlink writes no terminator, so the returned length bounds the text.
  std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.find_last_of('/');
  // "/opt/bin/tool" gives "/opt/bin"; "/tool" has its slash at 0 and gives "/", not an empty
  // string.
  return slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
}

WrapperMaker::WrapperMaker(const std::atomic<int>* stop, DWORD waitLimitMs,
                           ProgressConsole* console)
    : stop(stop), console(console), registryFile(RegistryFile()) {
  watch = StandinRegistryWaitWatch{&StopRequested, &Waiting, this, waitLimitMs};
  StandinWatchRegistryWaits(&watch);
}

int WrapperMaker::StopRequested(void* maker) {
  const std::atomic<int>* flag = static_cast<WrapperMaker*>(maker)->stop;
  // Without a stop flag the answer is 0, so the wait goes on.
  return flag && flag->load() != 0 ? 1 : 0;
}

// Runs while the registry is held: the file's name was asked for before.
void WrapperMaker::Waiting(void* maker) {
  auto* self = static_cast<WrapperMaker*>(maker);
  if (self->console) {
    self->console->Warning("waiting for the registry, locked by another process (" +
                           self->registryFile + ")");
  }
}

WrapperMaker::~WrapperMaker() {
  // Only a maker that installed a watch removes it; a default-made one leaves another maker's
  // watch alone.
  if (watch.stopRequested) StandinWatchRegistryWaits(nullptr);
  // The factory's reference keeps its module in use; it goes first.
  factory.reset();
  if (module) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(module, "DllCanUnloadNow"));
    // A module that still has live objects stays loaded until the process ends.
    if (!canUnload || canUnload() == S_OK) dlclose(module);
  }
  if (way == Way::kActivation) CoFreeUnusedLibraries();
}

HRESULT WrapperMaker::Prepare(const std::string& modulePath, const std::string& programFolder,
                              std::string* problem) {
  // A failed Prepare leaves the way at kNone and may be repeated; a successful one is final.
  if (way != Way::kNone) return E_UNEXPECTED;
  if (!modulePath.empty()) {
    const HRESULT hr = LoadModule(Absolute(modulePath), problem);
    if (SUCCEEDED(hr)) {
      description = "filters made by the class factory of " + Absolute(modulePath) + " (--module)";
    }
    return hr;
  }

  // A probe: the class is registered exactly when an instance can be made by class.
  ComPtr<IClassFactory> served;
  HRESULT hr = CoGetClassObject(CLSID_VelmoraPcmWrapper, CLSCTX_INPROC_SERVER, nullptr,
                                IID_IClassFactory, served.put_void());
  if (SUCCEEDED(hr)) {
    ComPtr<IBaseFilter> probe;
    // A factory alone does not prove that filters can be made, so one is created and released at
    // the end of this block.
    hr = served->CreateInstance(nullptr, IID_IBaseFilter, probe.put_void());
    if (FAILED(hr)) served.reset();
  }
  if (SUCCEEDED(hr)) {
    factory = std::move(served);
    way = Way::kActivation;
    description =
        "the PCM wrapper is registered: filters made by class through COM "
        "activation, from " +
        RegisteredModule();
    return S_OK;
  }
  // Tested before hr is interpreted: a set flag cuts a registry wait short, and the resulting
  // error must not pass for an unreadable registry and start the file search.
  if (stop && stop->load() != 0) {
    *problem = "interrupted while looking up the PCM wrapper in the registry";
    return E_ABORT;
  }
  std::string unread;
  // Two failures go on to the files: an unreadable registry, which fills `unread`, and an
  // unregistered class, which leaves it empty. The texts and the final code below depend on that
  // difference.
  if (hr == REGDB_E_READREGDB) {
    const char* file = std::getenv("VELMORA_REGISTRY");
    unread = "cannot read the registry " +
             (file && *file ? "(VELMORA_REGISTRY=" + std::string(file) + ")" : RegistryFile()) +
             ": " + ReadFailure();
  } else if (hr != REGDB_E_CLASSNOTREG) {
    const std::string registered = RegisteredModule();
    *problem = "the PCM wrapper is registered" +
               (registered.empty() ? "" : " (module " + registered + ")") +
               " but cannot be created: " + DescribeResult(hr) +
               "; register it again, or name a module with --module";
    return hr;
  }

  const std::string candidates[] = {programFolder + "/" + kModuleFile,
                                    programFolder + "/" + kInstalledModuleFolder + "/" +
                                        kModuleFile,
                                    programFolder + "/../module/" + kModuleFile};
  for (const std::string& candidate : candidates) {
    if (!IsFile(candidate)) continue;
    const HRESULT loaded = LoadModule(Absolute(candidate), problem);
    if (SUCCEEDED(loaded)) {
      description = (unread.empty() ? std::string("the PCM wrapper is not registered")
                                    : "warning: " + unread + "; going on without it") +
                    ": filters made by the class factory of " + Absolute(candidate) +
                    ", the module beside the program";
    }
    // The first existing file decides: if it fails to load, later candidates are not tried.
    return loaded;
  }
  *problem = (unread.empty() ? std::string("the PCM wrapper is not registered")
                             : unread + ",") +
             " and no " + kModuleFile + " lies beside the program (looked in " +
             candidates[0] + ", " + candidates[1] + " and " + candidates[2] +
             "); register it with velmora-register, or name the module with --module";
  // Here hr still holds the registry's read error from the activation attempt.
  return unread.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : hr;
}

HRESULT WrapperMaker::LoadModule(const std::string& path, std::string* problem) {
  // RTLD_NOW makes an unresolved symbol fail here instead of during a later call; RTLD_LOCAL keeps
  // the module's symbols out of later lookups by other modules.
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded) {
    // Reading dlerror clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    *problem = "cannot load the module " + path + ": " + (why ? why : "unknown error");
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(loaded, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(loaded);
    *problem = "the module " + path + " has no DllGetClassObject";
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  ComPtr<IClassFactory> served;
  const HRESULT hr = getClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, served.put_void());
  if (FAILED(hr) || !served) {
    // Release runs code inside the module, so the reference must go before dlclose.
    served.reset();
    dlclose(loaded);
    *problem = "the module " + path + " does not serve the PCM wrapper's class: " +
               DescribeResult(FAILED(hr) ? hr : E_POINTER);
    return FAILED(hr) ? hr : E_POINTER;
  }
  // The members change only after every step has succeeded, so a failure leaves the maker as it
  // was.
  module = loaded;
  factory = std::move(served);
  way = Way::kModule;
  return S_OK;
}

HRESULT WrapperMaker::Make(IBaseFilter** filter) noexcept {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (way == Way::kNone) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}
