// The module's Windows DLL of this program's word size, loaded by the test loader and reached
// only through its four exports, as a client on the platform reaches it.
//
// Which file: VELMORA_WINDOWS_DLL names it; otherwise the cross build's output for this word
// size (build/win32 for the i386 program, build/win64 for the x86-64 one). When the file is
// not there the tests skip, unless VELMORA_REQUIRE_WINDOWS_DLL is set (as CI sets it once the
// DLLs are built), which makes that a failure.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/filter_interfaces.h"
#include "tests/windows/pe_image.h"

// The DLL these tests load, and the other word size's (whose loads must fail).
std::string DllUnderTestPath();
std::string OtherWordSizeDllPath();

// Skips the test (or fails it, in CI) when the DLL under test has not been built.
#define SKIP_WITHOUT_DLL()                                  \
  do {                                                      \
    if (!DllAvailable()) {                                  \
      if (DllRequired()) FAIL() << DllMissingMessage();     \
      GTEST_SKIP() << DllMissingMessage();                  \
    }                                                       \
  } while (false)
bool DllAvailable();
bool DllRequired();
std::string DllMissingMessage();

using DllRegisterServerFunction = HRESULT(WINAPI*)();

// Loads the DLL before each test and unloads it after, checking on the way out that the DLL
// holds nothing: DllCanUnloadNow answers S_OK.
class LoadedDll : public testing::Test {
 protected:
  explicit LoadedDll(Placement placement = Placement::PreferredBase) : placement_(placement) {}
  void SetUp() override;
  void TearDown() override;

  // A class factory of the wrapper's class, through DllGetClassObject.
  ComPtr<IClassFactory> Factory();
  // A new wrapper filter through the factory.
  ComPtr<IBaseFilter> NewFilter();

  std::unique_ptr<PeImage> dll;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllRegisterServerFunction unregisterServer = nullptr;

 private:
  const Placement placement_;
};

// The wrapper's class identifier.
extern const CLSID kWrapperClassId;
