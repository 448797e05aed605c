// The DLL as an in-process server, through its four exports alone: the class objects it hands
// out, its class factory with and without an outer object, the server lock and the unload
// decision, and registration in the stand-in's registry and filter mapper.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/pin_interfaces.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "tests/server/registration_expectations.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/fake_objects.h"
#include "tests/windows/dll_imports.h"
#include "tests/windows/dll_under_test.h"

namespace {

const CLSID kOtherClass = MakeGuid("0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F1");

using DllServer = LoadedDll;

TEST_F(DllServer, ClassObjectsForTheWrappersClassOnly) {
  const struct {
    const char* what;
    const CLSID* classId;
    const IID* iid;
    HRESULT expected;
  } kRequests[] = {
      {"the wrapper's factory", &kWrapperClassId, &IID_IClassFactory, S_OK},
      {"the wrapper's factory as IUnknown", &kWrapperClassId, &IID_IUnknown, S_OK},
      {"the wrapper's class, another interface", &kWrapperClassId, &IID_IBaseFilter,
       E_NOINTERFACE},
      {"another class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      // The interface is checked before the class.
      {"another class, another interface", &kOtherClass, &IID_IBaseFilter, E_NOINTERFACE},
  };
  for (const auto& request : kRequests) {
    SCOPED_TRACE(request.what);
    void* const untouched = reinterpret_cast<void*>(0x5A5A);
    void* out = untouched;
    EXPECT_EQ(getClassObject(*request.classId, *request.iid, &out), request.expected);
    if (FAILED(request.expected)) {
      EXPECT_EQ(out, untouched);
      continue;
    }
    ASSERT_NE(out, nullptr);
    auto* factory = static_cast<IUnknown*>(out);
    EXPECT_EQ(factory->AddRef(), 2u);  // handed out with one reference
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // a factory alone holds the DLL
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
  }
  ComPtr<IClassFactory> first = Factory();
  ComPtr<IClassFactory> second = Factory();
  EXPECT_NE(first.get(), second.get());  // a new factory for every call
}

TEST_F(DllServer, TheFactoryMakesFiltersAndRefusesWhatItCannotHandOut) {
  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);  // the filter made for the refused interface is gone

  // A filter holds the DLL, and so does a pin of it once the filter's own reference is gone.
  ComPtr<IBaseFilter> filter = NewFilter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  ComPtr<IPin> pin;
  ASSERT_EQ(filter->FindPin(u"Out", pin.put()), S_OK);
  filter.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);  // the filter is still there behind its pin
  ASSERT_NE(info.pFilter, nullptr);
  CLSID id{};
  EXPECT_EQ(info.pFilter->GetClassID(&id), S_OK);
  EXPECT_EQ(id, kWrapperClassId);
  info.pFilter->Release();
  pin.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(DllServer, AnOuterObjectGetsOnlyTheNonDelegatingUnknown) {
  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  CountingUnknown outer;
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
  ComPtr<IUnknown> inner(static_cast<IUnknown*>(out), AdoptRef);
  EXPECT_EQ(outer.RefCount(), 0);  // the inner object counts on its own
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(QueryInto(inner.get(), IID_IBaseFilter, filter), S_OK);
  EXPECT_EQ(outer.RefCount(), 1);  // the filter's interfaces count on the outer object
  // ...and answer for it: its IUnknown is the outer object's.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(QueryInto(filter.get(), IID_IUnknown, identity), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  identity.reset();
  filter.reset();
  EXPECT_EQ(outer.RefCount(), 0);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  inner.reset();
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(DllServer, TheServerLockHoldsTheDllAndASurplusUnlockCancelsNoLock) {
  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  const struct {
    BOOL lock;
    HRESULT canUnload;  // with the factory released
  } kSteps[] = {
      {TRUE, S_FALSE},   // count 1
      {TRUE, S_FALSE},   // count 2
      {FALSE, S_FALSE},  // count 1
      {FALSE, S_OK},     // count 0
      {FALSE, S_OK},     // surplus: the count stays at 0, cancelling no other client's lock
      {TRUE, S_FALSE},   // count 1: held
      {FALSE, S_OK},     // count 0
  };
  for (const auto& step : kSteps) {
    EXPECT_EQ(factory->LockServer(step.lock), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // the factory itself still holds it
  }
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
  // Once more, now with the factory gone after each step.
  for (const auto& step : kSteps) {
    ComPtr<IClassFactory> locker = Factory();
    ASSERT_TRUE(locker);
    EXPECT_EQ(locker->LockServer(step.lock), S_OK);
    locker.reset();
    EXPECT_EQ(canUnloadNow(), step.canUnload) << "after LockServer(" << step.lock << ")";
  }
}

// What the DLL's own GetModuleFileNameA reports for it, as the platform's loader would.
std::string ModuleFileName(HMODULE module) {
  using GetModuleFileNameFunction = DWORD(WINAPI*)(HMODULE, LPSTR, DWORD);
  auto getPath =
      reinterpret_cast<GetModuleFileNameFunction>(PlatformImport("kernel32.dll", "GetModuleFileNameA"));
  char path[1024] = {};
  const DWORD length = getPath(module, path, sizeof(path));
  return std::string(path, length);
}

TEST_F(DllServer, RegistersItsClassAndFilterAndUnregistersBoth) {
  EXPECT_EQ(unregisterServer(), S_OK);  // nothing registered yet: nothing to remove
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey),
            ExpectedClassTree(ModuleFileName(dll->handle())));
  EXPECT_EQ(ModuleFileName(dll->handle()), DllUnderTestPath());
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry), kExpectedMapperTree);
  ASSERT_EQ(registerServer(), S_OK);  // again: the same keys, once
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey),
            ExpectedClassTree(ModuleFileName(dll->handle())));

  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry), "(missing)");
}

// The DLL loaded under a path of the given length (the same image: only the path differs).
class DllWithPathOfLength : public testing::TestWithParam<std::size_t> {};

TEST_P(DllWithPathOfLength, IsRegisteredOnlyWhenThePathFitsThePlatformsBuffer) {
  SKIP_WITHOUT_DLL();
  std::ifstream file(DllUnderTestPath(), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  std::string path = "/velmora/";
  path += std::string(GetParam() - path.size() - 4, 'p') + ".dll";
  ASSERT_EQ(path.size(), GetParam());
  std::string error;
  std::unique_ptr<PeImage> dll =
      PeImage::LoadBytes(std::move(bytes), path, Placement::PreferredBase, PlatformImports(), &error);
  ASSERT_TRUE(dll) << error;
  auto registerServer = reinterpret_cast<DllRegisterServerFunction>(dll->Export("DllRegisterServer"));
  auto unregisterServer =
      reinterpret_cast<DllRegisterServerFunction>(dll->Export("DllUnregisterServer"));
  if (path.size() < MAX_PATH) {
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, std::string(kWrapperClassKey) + "\\InprocServer32",
                          ""),
              path);
    EXPECT_EQ(unregisterServer(), S_OK);
  } else {
    // The platform's GetModuleFileNameA fills the whole buffer with a path cut short.
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(unregisterServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  }
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, DllWithPathOfLength,
                         testing::Values<std::size_t>(MAX_PATH - 1,  // fits with its terminator
                                                      MAX_PATH));    // one too long

}  // namespace
