// Small modules for the registration tool's tests, one per FIXTURE_KIND, each wrong in one way
// or answering a chosen code. Each one's ELF constructor creates the file that the environment
// variable VELMORA_FIXTURE_MARKER names, so that a test can tell whether the tool loaded it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/result_codes.h"
#include "platform/types.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

// The kinds.
#define FIXTURE_WITHOUT_ANNOUNCEMENT 1  // version information without OLESelfRegister
#define FIXTURE_DAMAGED_SECTION 2       // a version section that is not Key=Value entries
#define FIXTURE_FAILING 3               // announces itself; registration answers failures
#define FIXTURE_WITHOUT_EXPORTS 4       // announces itself; has no registration functions

namespace {

#if FIXTURE_KIND == FIXTURE_WITHOUT_ANNOUNCEMENT
__attribute__((section(".velmora_version"), used)) const char kVersion[] =
    "ActiveMovie=Filter dll\0FileVersion=9.9.9.9\0";
#elif FIXTURE_KIND == FIXTURE_DAMAGED_SECTION
__attribute__((section(".velmora_version"), used)) const char kVersion[] = "OLESelfRegister\0";
#else
__attribute__((section(".velmora_version"), used)) const char kVersion[] =
    "OLESelfRegister=AM20\0ActiveMovie=Filter dll\0";
#endif

__attribute__((constructor)) void MarkLoaded() {
  if (const char* marker = std::getenv("VELMORA_FIXTURE_MARKER")) {
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
}

}  // namespace

#if FIXTURE_KIND != FIXTURE_WITHOUT_EXPORTS
FIXTURE_EXPORT HRESULT WINAPI DllRegisterServer() {
  return FIXTURE_KIND == FIXTURE_FAILING ? E_OUTOFMEMORY : S_OK;
}
FIXTURE_EXPORT HRESULT WINAPI DllUnregisterServer() {
  return FIXTURE_KIND == FIXTURE_FAILING ? HRESULT_FROM_WIN32(ERROR_BADDB) : S_OK;
}
#endif
