/*
 * Finds the DLL built for this program's word size, decides whether its absence skips or fails a
 * test, and runs the LoadedDll fixture. SetUp loads the image and looks up its four exports,
 * Factory and NewFilter reach the module's class through them, and TearDown unloads the image. A
 * test must release its COM pointers before TearDown, which asks the DLL whether it still holds
 * anything.
 */
#include "tests/windows/dll_under_test.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "server/module_version.h"
#include "tests/windows/dll_imports.h"

const CLSID kWrapperClassId = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

namespace {

#if defined(__i386__)
constexpr const char* kOwnBuild = VELMORA_WIN32_BUILD_DIR;
constexpr const char* kOtherBuild = VELMORA_WIN64_BUILD_DIR;
#else
constexpr const char* kOwnBuild = VELMORA_WIN64_BUILD_DIR;
constexpr const char* kOtherBuild = VELMORA_WIN32_BUILD_DIR;
#endif

// On i386 the DLL's compiler runtime makes a mutex (a semaphore) for the unwinder's table of
// frame information at start-up and never closes it, not even when the DLL is unloaded.
// Nothing else may stay open: the module uses no guarded static initialisation, whose mutex
// would be another such handle.
constexpr int kRuntimeHandlesLeftOpen = sizeof(void*) == 4 ? 1 : 0;

std::string BuiltDll(const char* buildFolder) {
  return std::string(buildFolder) + "/module/" VELMORA_MODULE_NAME ".dll";
}

}  // namespace

std::string DllUnderTestPath() {
  const char* chosen = std::getenv("VELMORA_WINDOWS_DLL");
  // An empty variable counts as unset, so the path falls back to the build folder.
  return chosen && *chosen ? chosen : BuiltDll(kOwnBuild);
}

std::string OtherWordSizeDllPath() { return BuiltDll(kOtherBuild); }

bool DllAvailable() {
  struct stat status;
  return stat(DllUnderTestPath().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool DllRequired() {
  const char* required = std::getenv("VELMORA_REQUIRE_WINDOWS_DLL");
  // Unset, empty and exactly "0" mean not required; other text, even "false", means required.
  return required && *required && std::string(required) != "0";
}

std::string DllMissingMessage() {
  return DllUnderTestPath() + " is not built (bash scripts/build-windows.sh)";
}

void LoadedDll::SetUp() {
  // The macro returns from SetUp, which leaves dll null; TearDown tests for that.
  SKIP_WITHOUT_DLL();
  std::string error;
  dll = PeImage::Load(DllUnderTestPath(), placement_, PlatformImports(), &error);
  ASSERT_TRUE(dll) << error;
  getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dll->Export("DllGetClassObject"));
  canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dll->Export("DllCanUnloadNow"));
  registerServer = reinterpret_cast<DllRegisterServerFunction>(dll->Export("DllRegisterServer"));
  unregisterServer =
      reinterpret_cast<DllRegisterServerFunction>(dll->Export("DllUnregisterServer"));
  ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
}

void LoadedDll::TearDown() {
  if (!dll) return;
  // SetUp may have stopped at a missing export, so the pointer can be null here. The call must
  // precede Unload, which unmaps the code it points to.
  if (canUnloadNow) {
    EXPECT_EQ(canUnloadNow(), S_OK) << "the DLL still holds objects or a lock";
  }
  dll->Unload();
  // Unload takes this count, so it is read after Unload and before reset destroys the image.
  EXPECT_LE(dll->handlesLeftOpen(), kRuntimeHandlesLeftOpen) << "kernel objects the DLL left open";
  dll.reset();
}

ComPtr<IClassFactory> LoadedDll::Factory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(getClassObject(kWrapperClassId, IID_IClassFactory,
                           factory.put_void()),
            S_OK);
  return factory;
}

ComPtr<IBaseFilter> LoadedDll::NewFilter() {
  ComPtr<IBaseFilter> filter;
  ComPtr<IClassFactory> factory = Factory();
  if (!factory) return filter;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter,
                                    filter.put_void()),
            S_OK);
  return filter;
}
