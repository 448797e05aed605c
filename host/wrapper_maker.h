// WrapperMaker: makes the PCM wrapper filters of a converter run, the way a host program finds
// a filter it knows only by its class identifier.
//
// Prepare chooses once how, in this order:
// - a module file given by the caller (--module): that file is loaded (dlopen) and its class
//   factory, from its DllGetClassObject, makes every filter; the registry is not consulted;
// - otherwise the class registered (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32): the class
//   factory comes from CoGetClassObject, which loads the registered module, and makes every
//   filter, so the registry is read once for a whole batch;
// - otherwise (the class is not registered, or the registry cannot be read) the module beside
//   the program: the first of <program folder>/velmora_pcm_wrapper.so,
//   <program folder>/../lib/velmora/velmora_pcm_wrapper.so (where `cmake --install` puts it)
//   and <program folder>/../module/velmora_pcm_wrapper.so (the build tree) that exists, used
//   as a given module is. A registry that cannot be read is then worth one warning (in the
//   description, for --verbose), not a failure; without a module beside the program it is
//   the failure.
// A class that is registered but cannot be created is a failure, not a reason to go
// elsewhere: the registry says which module serves the class, and it is broken.
//
// A maker made with a stop flag watches the registry's waits while it lives
// (standin/registry_control.h): a registry that another process holds locked keeps it waiting
// at most the given time, a set flag ends the wait at once, and a wait of more than a second
// is told as a warning on the console.
//
// The destructor gives up the class factory and unloads what it loaded: a module it loaded
// itself once the module's DllCanUnloadNow allows it, the modules of COM activation through
// CoFreeUnusedLibraries. Every filter made must be released before. Either way the one factory
// serves every filter; its CreateInstance is thread-safe.
//
// Thread-safe after Prepare: Make may be called from several threads at once.
#pragma once

#include <atomic>
#include <string>

#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"
#include "platform/unknown.h"
#include "standin/registry_control.h"

class ProgressConsole;

class WrapperMaker {
 public:
  enum class Way { kNone, kActivation, kModule };

  WrapperMaker() noexcept = default;
  // Watches the registry's waits: `stop` (nonzero: stop) ends one, `waitLimitMs` bounds one
  // (0: the registry's own bound), `console` hears of one that lasts. Both must outlive the
  // maker; it must be the only maker alive with a watch.
  WrapperMaker(const std::atomic<int>* stop, DWORD waitLimitMs, ProgressConsole* console);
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
  // Why the registry cannot be read, as a read of it answers (CoCreateInstance says only that
  // it cannot).
  std::string ReadFailure();
  // Loads the module file and takes its class factory for the wrapper's class.
  HRESULT LoadModule(const std::string& path, std::string* problem);

  static int StopRequested(void* maker);
  static void Waiting(void* maker);

  Way way = Way::kNone;
  std::string description;
  // The watch and what it tells; set up by the constructor, read by the registry's waits.
  const std::atomic<int>* stop = nullptr;
  ProgressConsole* console = nullptr;
  std::string registryFile;
  StandinRegistryWaitWatch watch{};
  void* module = nullptr;         // dlopen's handle of a module loaded here
  ComPtr<IClassFactory> factory;  // makes every filter (kModule and kActivation)
};

// The folder of the running program's file (from /proc/self/exe); "." if it cannot be told.
std::string ProgramFolder();
