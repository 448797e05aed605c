// velmora-register: registers an in-process server module with the platform (its
// DllRegisterServer), unregisters it (DllUnregisterServer), or lists what is registered.
//
// Before it loads a module it reads the module file's version information and refuses a
// module that does not announce that it registers itself. It prints what it did and the
// result code by name and value.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/module_version_info.h"
#include "host/registration_listing.h"
#include "host/result_names.h"
#include "platform/result_codes.h"
#include "server/module_version.h"

namespace {

// Exit codes.
constexpr int kSucceeded = 0;
constexpr int kCallFailed = 1;      // the module's registration function answered a failure
constexpr int kUsage = 2;           // the command line is wrong
constexpr int kRefused = 3;         // the module file cannot be read, is no ELF file, or does
                                    // not announce self-registration; it was not loaded
constexpr int kCannotLoad = 4;      // the module cannot be loaded or lacks the export
constexpr int kRegistryUnread = 5;  // --list could not read the registry

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  done (registered, unregistered or listed)\n"
    "  1  the module's DllRegisterServer or DllUnregisterServer answered a failure\n"
    "  2  the command line is wrong\n"
    "  3  the module was refused without being loaded: the file cannot be read, is not an ELF\n"
    "     file, or does not announce self-registration (" VELMORA_SELF_REGISTER_KEY
    " in its version information)\n"
    "  4  the module cannot be loaded, or lacks the registration function\n"
    "  5  the registry cannot be read (--list)\n";

using RegistrationFunction = HRESULT(WINAPI*)();

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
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

int RunRegistration(const std::string& given, bool unregister) {
  const std::string path = Absolute(given);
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
  const HRESULT hr = call();
  dlclose(module);
  std::cout << function << " in " << path << ": " << DescribeResult(hr) << "\n";
  if (FAILED(hr)) {
    std::cerr << "velmora-register: " << (unregister ? "unregistering " : "registering ") << path
              << " failed\n";
    return kCallFailed;
  }
  std::cout << (unregister ? "Unregistered " : "Registered ") << path << "\n";
  return kSucceeded;
}

int RunListing() {
  const LONG error = ListRegistrations(std::cout);
  if (error == ERROR_SUCCESS) return kSucceeded;
  std::cerr << "velmora-register: cannot read the registry: "
            << DescribeResult(HRESULT_FROM_WIN32(static_cast<DWORD>(error))) << "\n";
  return kRegistryUnread;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Registers an in-process server module with the platform: writes its COM server keys "
      "and enters its filters into the filter mapper, through the module's own "
      "DllRegisterServer (DllUnregisterServer with -u). The registry is the file that "
      "VELMORA_REGISTRY names.",
      "velmora-register"};
  std::string module;
  bool unregister = false;
  bool list = false;
  auto* moduleOption = app.add_option("MODULE", module, "the module file (a shared library)");
  auto* unregisterFlag = app.add_flag("-u,--unregister", unregister,
                                      "unregister the module instead (DllUnregisterServer)");
  auto* listFlag = app.add_flag("--list", list,
                                "list the registered classes and the filter mapper's filters "
                                "(merit, pins, media types)");
  listFlag->excludes(moduleOption)->excludes(unregisterFlag);
  unregisterFlag->needs(moduleOption);
  app.footer(kExitCodes);
  try {
    app.parse(argc, argv);
    if (!list && module.empty()) throw CLI::RequiredError("MODULE or --list");
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kSucceeded : kUsage;
  }
  return list ? RunListing() : RunRegistration(module, unregister);
}
