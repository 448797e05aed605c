// velmora-register: registers an in-process server module with the platform (its
// DllRegisterServer), unregisters it (DllUnregisterServer), or lists what is registered.
//
// Before it loads a module it reads the module file's version information and refuses a
// module that does not announce that it registers itself. It prints what it did and the
// result code by name and value. A module whose file is gone, or a class named with --class,
// is unregistered without any module: the tool removes what the registry holds for it
// (registration_removal.h). The platform's own tool's spellings /u and /s are taken for -u
// and -s.
//
// SIGINT and SIGTERM end a wait for a registry that another process holds locked (the
// registry's calls answer ERROR_BUSY, having changed nothing) and the tool exits with 128 +
// the signal's number.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/module_version_info.h"
#include "host/registration_listing.h"
#include "host/registration_removal.h"
#include "host/result_names.h"
#include "platform/com_runtime.h"
#include "platform/result_codes.h"
#include "server/module_version.h"
#include "standin/registry_control.h"

namespace {

// Exit codes.
constexpr int kSucceeded = 0;
constexpr int kCallFailed = 1;      // the module's registration function answered a failure,
                                    // removing a registration without the module failed, or
                                    // the listing could not be written
constexpr int kUsage = 2;           // the command line is wrong
constexpr int kRefused = 3;         // nothing was loaded: the module file cannot be read, is no
                                    // ELF file, or does not announce self-registration; or
                                    // nothing registered names the missing file or the class
constexpr int kCannotLoad = 4;      // the module cannot be loaded or lacks the export
constexpr int kRegistryUnread = 5;  // the registry cannot be read
constexpr int kInterrupted = 128;   // + the signal's number

const char kExitCodes[] =
    "Exit codes:\n"
    "  0    done (registered, unregistered or listed)\n"
    "  1    the module's DllRegisterServer or DllUnregisterServer answered a failure, or\n"
    "       removing the registration of a missing module or of a --class failed, or the\n"
    "       listing could not be written (a full disk, a closed pipe)\n"
    "  2    the command line is wrong\n"
    "  3    nothing was loaded: the module file cannot be read, is not an ELF file, or does\n"
    "       not announce self-registration (" VELMORA_SELF_REGISTER_KEY
    " in its version information);\n"
    "       or, with -u, the file is gone and no class in the registry names it, or the\n"
    "       --class is not registered\n"
    "  4    the module cannot be loaded, or lacks the registration function\n"
    "  5    the registry cannot be read (--list, or looking up what to unregister)\n"
    "  130  interrupted (SIGINT), 143 terminated (SIGTERM), for instance while waiting for\n"
    "       a registry that another process holds locked\n";

using RegistrationFunction = HRESULT(WINAPI*)();

// The signal that asked the tool to stop, 0 while none did. Written by the handler, read by
// the registry's wait (on this thread).
std::atomic<int> interruption{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

extern "C" void OnStopSignal(int signal) { interruption.store(signal); }

bool quiet = false;  // set once, from the command line

// The registry file, asked for once before any registry call: the wait's notice runs while
// the registry is held and may not ask.
std::string registryFile;

std::string RegistryPath() { return registryFile; }

std::string AskRegistryPath() {
  const DWORD length = StandinRegistryPath(nullptr, 0);
  std::string path(length, '\0');
  if (length > 0) StandinRegistryPath(path.data(), length + 1);
  return path;
}

int StopRequested(void*) { return interruption.load() != 0 ? 1 : 0; }

void SayWaiting(void*) {
  if (quiet) return;
  std::cerr << "velmora-register: waiting for the registry, locked by another process ("
            << RegistryPath() << "); Ctrl-C gives up\n";
}

const StandinRegistryWaitWatch kWatch{&StopRequested, &SayWaiting, nullptr, 0};

void InstallStopSignals() {
  registryFile = AskRegistryPath();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  StandinWatchRegistryWaits(&kWatch);
}

// The exit of an interrupted run, with its line; kSucceeded when no signal came.
int Interrupted() {
  const int signal = interruption.load();
  if (signal == 0) return kSucceeded;
  std::cerr << "velmora-register: interrupted (" << (signal == SIGINT ? "SIGINT" : "SIGTERM")
            << ")\n";
  return kInterrupted + signal;
}

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  // A file that is gone: its folder resolved, if that is still there, and its own name.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(folder.c_str(), resolved)) {
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
  }
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + path : path;
}

bool IsGone(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// What a failure of the registry itself means for the user: where the registry is, and for a
// folder that could not be made, which one is missing.
void ExplainRegistryFailure(HRESULT hr) {
  const HRESULT kRegistryFailures[] = {
      HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_CANTOPEN),
      HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),  HRESULT_FROM_WIN32(ERROR_BADDB),
      HRESULT_FROM_WIN32(ERROR_BUSY),           HRESULT_FROM_WIN32(ERROR_DISK_FULL),
      HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED)};
  bool fromRegistry = false;
  for (const HRESULT code : kRegistryFailures) fromRegistry = fromRegistry || code == hr;
  if (!fromRegistry) return;
  const std::string path = RegistryPath();
  const std::string folder = FolderOf(path);
  if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) && !IsFolder(folder) &&
      !IsFolder(FolderOf(folder))) {
    std::cerr << "velmora-register: cannot make the registry " << path << ": "
              << FolderOf(folder)
              << " does not exist (only the registry's own folder is made)\n";
  } else if (hr == HRESULT_FROM_WIN32(ERROR_BUSY) && interruption.load() == 0) {
    std::cerr << "velmora-register: the registry " << path
              << " stayed locked by another process; nothing was changed by this call\n";
  } else {
    std::cerr << "velmora-register: the registry is " << path << "\n";
  }
}

// Refuses a module that does not say it registers itself; kSucceeded when it does.
int CheckVersionInfo(const std::string& path) {
  ModuleVersionInfo info;
  std::string detail;
  switch (ReadModuleVersionInfo(path, &info, &detail)) {
    case VersionInfoResult::kRead:
      break;
    case VersionInfoResult::kCannotOpen:
      std::cerr << "velmora-register: cannot read " << path << ": " << detail << "\n";
      return kRefused;
    case VersionInfoResult::kNotElf:
      std::cerr << "velmora-register: " << path << " is not a module (" << detail
                << "); refused, not loaded\n";
      return kRefused;
    case VersionInfoResult::kNoSection:
      std::cerr << "velmora-register: " << path << " carries no version information ("
                << detail << "), so it does not announce self-registration; refused, not loaded\n";
      return kRefused;
    case VersionInfoResult::kMalformed:
      std::cerr << "velmora-register: " << path << " has damaged version information ("
                << detail << "); refused, not loaded\n";
      return kRefused;
  }
  if (!info.AnnouncesSelfRegistration()) {
    std::cerr << "velmora-register: " << path << " does not announce self-registration (no "
              << VELMORA_SELF_REGISTER_KEY << " in its version information); refused, not loaded\n";
    return kRefused;
  }
  return kSucceeded;
}

// What the registry holds, as --list shows it; empty when it cannot be read.
std::string Listing() {
  std::ostringstream out;
  return ListRegistrations(out) == ERROR_SUCCESS ? out.str() : std::string();
}

int CannotReadResult(HRESULT hr) {
  std::cerr << "velmora-register: cannot read the registry " << RegistryPath() << ": "
            << DescribeResult(hr) << "\n";
  return kRegistryUnread;
}

int CannotRead(LONG error) {
  return CannotReadResult(HRESULT_FROM_WIN32(static_cast<DWORD>(error)));
}

// Removes the registrations of these classes; `what` names what they were registered for.
// `mustHaveBeen`: a class of which the registry holds nothing is refused (kRefused).
int RemoveClasses(const std::vector<std::string>& classes, const std::string& what,
                  bool mustHaveBeen) {
  for (const std::string& clsid : classes) {
    RemovedClass removed;
    const HRESULT hr = RemoveClassRegistration(clsid, &removed);
    if (FAILED(hr) && !removed.lookedUp) {
      if (const int code = Interrupted()) return code;
      return CannotReadResult(hr);
    }
    if (FAILED(hr)) {
      std::cerr << "velmora-register: removing the registration of " << clsid
                << " failed: " << DescribeResult(hr) << "\n";
      ExplainRegistryFailure(hr);
      if (const int code = Interrupted()) return code;
      return kCallFailed;
    }
    if (mustHaveBeen && !removed.hadKey && removed.filterEntries == 0) {
      std::cerr << "velmora-register: the class " << clsid
                << " is not registered; nothing was changed\n";
      return kRefused;
    }
    if (!quiet) {
      std::cout << "Removed the class " << clsid;
      if (!removed.name.empty()) std::cout << " \"" << removed.name << "\"";
      std::cout << " and " << removed.filterEntries << " filter mapper entr"
                << (removed.filterEntries == 1 ? "y" : "ies") << "\n";
    }
  }
  if (!quiet) std::cout << "Unregistered " << what << "\n";
  return Interrupted();
}

// -u for a module whose file is gone: what the registry holds for the classes it served, by
// any path that may have named it.
int UnregisterMissingModule(const std::string& given, const std::string& path) {
  std::vector<std::string> classes;
  const LONG error = ClassesServedBy(PathsThatMayName(given, path), &classes);
  if (error != ERROR_SUCCESS) return CannotRead(error);
  if (classes.empty()) {
    std::cerr << "velmora-register: cannot read " << path
              << ": No such file or directory, and no class in the registry names it; "
                 "nothing was changed\n";
    return kRefused;
  }
  return RemoveClasses(classes, path + " (the file is gone)", false);
}

int UnregisterClass(const std::string& given) {
  std::string braced = given;
  if (!braced.empty() && braced.front() != '{') braced = "{" + braced + "}";
  const std::u16string wide(braced.begin(), braced.end());
  CLSID id{};
  if (CLSIDFromString(wide.c_str(), &id) != S_OK) {
    std::cerr << "velmora-register: --class: not a class identifier: " << given
              << " (see --help)\n";
    return kUsage;
  }
  // The registry's own spelling of the identifier: upper-case hexadecimal.
  WCHAR text[40] = {};
  StringFromGUID2(id, text, 40);
  const std::string clsid(text, text + 38);
  return RemoveClasses({clsid}, "the class " + clsid, true);
}

int RunRegistration(const std::string& given, bool unregister) {
  const std::string path = Absolute(given);
  if (unregister && IsGone(path)) return UnregisterMissingModule(given, path);
  if (const int refused = CheckVersionInfo(path); refused != kSucceeded) return refused;

  const char* function = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::cerr << "velmora-register: cannot load " << path << ": " << dlerror() << "\n";
    return kCannotLoad;
  }
  auto call = reinterpret_cast<RegistrationFunction>(dlsym(module, function));
  if (!call) {
    std::cerr << "velmora-register: " << path << " has no " << function << "\n";
    dlclose(module);
    return kCannotLoad;
  }
  const std::string before = unregister ? std::string() : Listing();
  const HRESULT hr = call();
  dlclose(module);
  if (!quiet) std::cout << function << " in " << path << ": " << DescribeResult(hr) << "\n";
  if (FAILED(hr)) {
    std::cerr << "velmora-register: " << (unregister ? "unregistering " : "registering ") << path
              << " failed: " << DescribeResult(hr) << "\n";
    ExplainRegistryFailure(hr);
    if (const int code = Interrupted()) return code;
    return kCallFailed;
  }
  if (!quiet) {
    if (unregister) {
      std::cout << "Unregistered " << path << "\n";
    } else if (!before.empty() && Listing() == before) {
      std::cout << "Registered " << path << " (it was registered already: nothing changed)\n";
    } else {
      std::cout << "Registered " << path << "\n";
    }
  }
  return Interrupted();
}

int RunListing() {
  // Written whole or not at all: a registry that cannot be read shows only the error.
  std::ostringstream listing;
  const LONG error = ListRegistrations(listing);
  if (error != ERROR_SUCCESS) return CannotRead(error);
  std::cout << listing.str() << std::flush;
  if (!std::cout) {
    // A listing lost (a full disk, a closed pipe) must not pass for an empty registry.
    std::cerr << "velmora-register: cannot write the listing: " << std::strerror(errno) << "\n";
    return kCallFailed;
  }
  return Interrupted();
}

// The platform's tool spells its switches /u and /s; they mean -u and -s here.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = argc - 1; i > 0; --i) {
    const std::string argument = argv[i];
    if (argument == "/u" || argument == "/U") {
      arguments.push_back("-u");
    } else if (argument == "/s" || argument == "/S") {
      arguments.push_back("-s");
    } else {
      arguments.push_back(argument);
    }
  }
  return arguments;  // in reverse, as CLI11's parse of a vector takes them
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Registers an in-process server module with the platform: writes its COM server keys "
      "and enters its filters into the filter mapper, through the module's own "
      "DllRegisterServer (DllUnregisterServer with -u). A module whose file is gone is "
      "unregistered by its path, a class by --class: the registry's entries for it are "
      "removed without loading anything. The registry is the file that VELMORA_REGISTRY "
      "names (default: velmora/registry.db in the XDG data folder).",
      "velmora-register"};
  std::string module;
  std::string classId;
  bool unregister = false;
  bool list = false;
  auto* moduleOption = app.add_option("MODULE", module, "the module file (a shared library)");
  auto* unregisterFlag = app.add_flag("-u,--unregister", unregister,
                                      "unregister the module instead (DllUnregisterServer; /u "
                                      "too)");
  auto* classOption = app.add_option("--class", classId,
                                     "with -u: remove what the registry holds for this class "
                                     "({CLSID}), loading no module");
  auto* listFlag = app.add_flag("--list", list,
                                "list the registered classes (with whether each module file "
                                "exists) and the filter mapper's filters (merit, pins, media "
                                "types)");
  app.add_flag("-q,-s,--quiet", quiet, "print only errors (-s and /s as the platform's tool)");
  listFlag->excludes(moduleOption)->excludes(unregisterFlag)->excludes(classOption);
  classOption->excludes(moduleOption)->needs(unregisterFlag);
  app.set_version_flag("--version",
                       "velmora-register " VELMORA_VERSION_TEXT " (" VELMORA_PRODUCT_NAME ")");
  app.footer(kExitCodes);
  try {
    app.parse(Arguments(argc, argv));
    if (!list && module.empty() && classId.empty()) {
      throw CLI::RequiredError(unregister ? "MODULE or --class" : "MODULE or --list");
    }
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kSucceeded : kUsage;
  }
  InstallStopSignals();
  if (list) return RunListing();
  if (!classId.empty()) return UnregisterClass(classId);
  return RunRegistration(module, unregister);
}
