// WrapperMaker: makes the PCM wrapper filters of a converter run, the way a host program finds
// a filter it knows only by its class identifier.
//
// Prepare chooses once how, in this order:
// - a module file given by the caller (--module): that file is loaded (dlopen) and its class
//   factory, from its DllGetClassObject, makes every filter; the registry is not consulted;
// - otherwise the class registered (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32): every
//   filter comes from CoCreateInstance, which loads the registered module;
// - otherwise (the class is not registered) the module built beside the program: the first of
//   <program folder>/velmora_pcm_wrapper.so and <program folder>/../module/velmora_pcm_wrapper.so
//   that exists, used as a given module is.
// A class that is registered but cannot be created is a failure, not a reason to go
// elsewhere: the registry says which module serves the class, and it is broken.
//
// The destructor gives up the class factory and unloads what it loaded: a module it loaded
// itself once the module's DllCanUnloadNow allows it, the modules of COM activation through
// CoFreeUnusedLibraries. Every filter made must be released before.
//
// Thread-safe after Prepare: Make may be called from several threads at once.
#pragma once

#include <string>

#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"
#include "platform/unknown.h"

class WrapperMaker {
 public:
  enum class Way { kNone, kActivation, kModule };

  WrapperMaker() noexcept = default;
  ~WrapperMaker();
  WrapperMaker(const WrapperMaker&) = delete;
  WrapperMaker& operator=(const WrapperMaker&) = delete;

  // Chooses the way (see above). `modulePath` empty: none given. `programFolder`: where the
  // program's file is. On failure *problem says what is wrong in one line:
  //   REGDB_E_READREGDB and the like    the registry cannot be read
  //   the activation's failure          registered, but CoCreateInstance fails
  //   HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)   no module to load, or dlopen failed
  //   HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)  the module has no DllGetClassObject
  //   DllGetClassObject's failure
  HRESULT Prepare(const std::string& modulePath, const std::string& programFolder,
                  std::string* problem);

  Way Chosen() const noexcept { return way; }
  // For --verbose: how the filters are made, and from which module file.
  const std::string& Description() const noexcept { return description; }

  // A new wrapper filter; E_UNEXPECTED before a successful Prepare.
  HRESULT Make(IBaseFilter** filter) noexcept;

 private:
  // Loads the module file and takes its class factory for the wrapper's class.
  HRESULT LoadModule(const std::string& path, std::string* problem);

  Way way = Way::kNone;
  std::string description;
  void* module = nullptr;         // dlopen's handle of a module loaded here
  ComPtr<IClassFactory> factory;  // the module's class factory (kModule)
};

// The folder of the running program's file (from /proc/self/exe); "." if it cannot be told.
std::string ProgramFolder();
