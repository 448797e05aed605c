// COM activation: apartments counted per thread, identifier text, and CoCreateInstance of
// classes registered under InprocServer32, served by a small test module that the runtime
// loads, keeps, and unloads when CoFreeUnusedLibraries finds it idle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/interfaces.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/standin/test_module/test_module_interface.h"
#include "tests/support/fake_objects.h"

namespace {

// Pins the context to CLSCTX_INPROC_SERVER and hands the HRESULT back untouched, so the tests
// compare the runtime's own answer.
HRESULT Create(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, object);
}

// Asks the dynamic loader itself, independently of the runtime's module count. RTLD_NOLOAD yields
// a handle only for a module already in the process and loads nothing. A handle obtained this way
// still adds a reference, so it has to be closed: without the dlclose the probe would keep the
// module loaded and the later checks that it is gone would fail.
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Resolves symbolic links, so that two spellings of one file compare equal. When the path cannot
// be resolved the result is an empty string, and the uninitialised buffer is not read.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// CoUninitialize returns nothing, so this gives it the signature that the step table calls
// through. Its S_OK is a constant; what a row using it really checks is the depth afterwards.
HRESULT Uninitialize() {
  CoUninitialize();
  return S_OK;
}

TEST(ComApartments, EachSuccessCountsAndCoUninitializeBalancesIt) {
  struct Step {
    const char* what;
    HRESULT (*call)();
    HRESULT expected;
    LONG depthAfter;
  };
  // The rows run in order on one thread, and each starts from the depth the row before left.
  // S_FALSE counts like S_OK and needs its own CoUninitialize, while a refused call leaves the
  // depth alone: 0, 1, 2, 3, then 3 and 3 for the two refusals, then back down to 0. A surplus
  // CoUninitialize at 0 does not go to -1. Only because the depth is back at 0 may the thread then
  // become multithreaded.
  const Step kSteps[] = {
      {"surplus CoUninitialize", &Uninitialize, S_OK, 0},
      {"first CoInitialize", [] { return CoInitialize(nullptr); }, S_OK, 1},
      {"nested CoInitialize", [] { return CoInitialize(nullptr); }, S_FALSE, 2},
      {"nested single-threaded CoInitializeEx",
       [] { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }, S_FALSE, 3},
      {"multithreaded while single-threaded",
       [] { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }, RPC_E_CHANGED_MODE, 3},
      {"reserved argument", [] { return CoInitialize(reinterpret_cast<void*>(1)); }, E_INVALIDARG,
       3},
      {"CoUninitialize", &Uninitialize, S_OK, 2},
      {"CoUninitialize", &Uninitialize, S_OK, 1},
      {"last CoUninitialize", &Uninitialize, S_OK, 0},
      {"multithreaded first", [] { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }, S_OK,
       1},
      {"single-threaded while multithreaded", [] { return CoInitialize(nullptr); },
       RPC_E_CHANGED_MODE, 1},
      {"balance", &Uninitialize, S_OK, 0},
  };
  for (const Step& step : kSteps) {
    // The call has to come first, since the next line reads the depth it leaves behind.
    EXPECT_EQ(step.call(), step.expected) << step.what;
    EXPECT_EQ(StandinTestComInitializations(), step.depthAfter) << step.what;
  }
}

TEST(ComApartments, AreCountedPerThread) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  HRESULT onOtherThread = E_FAIL;
  LONG depthThere = -1;
  // The main thread is single-threaded here, so RPC_E_CHANGED_MODE on the other thread would show
  // that the kind of apartment is shared. The thread reads its depth before it balances its own
  // call, and the results go into locals that are checked only after the join.
  std::thread other([&] {
    onOtherThread = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    depthThere = StandinTestComInitializations();
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(onOtherThread, S_OK) << "another thread starts uninitialised, of any kind";
  EXPECT_EQ(depthThere, 1);
  EXPECT_EQ(StandinTestComInitializations(), 1);
  CoUninitialize();
}

constexpr GUID kSample = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

TEST(GuidText, StringFromGuid2WritesBracedUpperCaseTextOnlyIntoRoomForAll39Units) {
  // The text takes 32 digits, 4 dashes and 2 braces, 38 units, and the terminator makes 39. The
  // buffer has one unit more and is filled with '#', so a write past the 39th unit shows in
  // text[39].
  OLECHAR text[40];
  for (OLECHAR& unit : text) unit = u'#';
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
  EXPECT_EQ(text[0], u'#') << "nothing written when it does not fit";
  EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}");
  EXPECT_EQ(text[39], u'#');
  // With room for 40 the answer is still 39: it counts the units written, terminator included, not
  // the room offered.
  EXPECT_EQ(StringFromGUID2(MEDIATYPE_Audio, text, 40), 39);
  EXPECT_EQ(std::u16string(text), u"{73647561-0000-0010-8000-00AA00389B71}");
}

TEST(GuidText, ClsidFromStringReadsTheBracedFormOnly) {
  struct Case {
    const char* what;
    const char16_t* text;
    HRESULT expected;
    GUID parsed;
  };
  // Each failing row breaks one thing. The moved dash keeps the length at 38, so a length check
  // alone would let it through, and the 'G' is the last digit, so the text must be checked to its
  // end. Null text is no error: it succeeds with GUID_NULL, unlike an empty string.
  const Case kCases[] = {
      {"upper case", u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}", S_OK, kSample},
      {"lower case", u"{5a3e9c71-0b4d-4f26-9e18-73c2d4a6b0e5}", S_OK, kSample},
      {"null text", nullptr, S_OK, GUID_NULL},
      {"no braces", u"5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5", CO_E_CLASSSTRING, GUID_NULL},
      {"another opening", u"(5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}", CO_E_CLASSSTRING, GUID_NULL},
      {"a brace missing", u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5", CO_E_CLASSSTRING, GUID_NULL},
      {"a dash moved", u"{5A3E9C71-0B4D4-F26-9E18-73C2D4A6B0E5}", CO_E_CLASSSTRING, GUID_NULL},
      {"not a digit", u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0EG}", CO_E_CLASSSTRING, GUID_NULL},
      {"one character more", u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}0", CO_E_CLASSSTRING,
       GUID_NULL},
      {"empty", u"", CO_E_CLASSSTRING, GUID_NULL},
      {"a program identifier", u"Velmora.Wrapper", CO_E_CLASSSTRING, GUID_NULL},
  };
  for (const Case& c : kCases) {
    // Starts as an identifier that no row expects, so a failure that left the output unwritten,
    // instead of setting it to GUID_NULL, would be noticed.
    CLSID parsed = MEDIATYPE_Stream;
    EXPECT_EQ(CLSIDFromString(c.text, &parsed), c.expected) << c.what;
    EXPECT_EQ(parsed, c.parsed) << c.what;
  }
  // The text is valid, so the refusal can only come from the null output pointer.
  EXPECT_EQ(CLSIDFromString(u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}", nullptr), E_INVALIDARG);
}

TEST(ComActivation, LoadsTheRegisteredModuleKeepsItWhileUsedAndUnloadsItWhenIdle) {
  RegisterServer(CLSID_TestModuleObject, VELMORA_TEST_MODULE);
  // A module still loaded from elsewhere in the process would make the loading and unloading
  // checks below meaningless.
  ASSERT_FALSE(IsLoaded(VELMORA_TEST_MODULE));
  ComPtr<ITestModuleObject> first, second;
  ASSERT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, first.put_void()), S_OK);
  ASSERT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, second.put_void()),
            S_OK);
  EXPECT_NE(first.get(), second.get());
  // The module's count includes its own factories (another test here sees 3 with one alive), so 2
  // means that just the two objects are left after activation.
  EXPECT_EQ(first->LiveObjects(), 2) << "the factories were released";
  EXPECT_EQ(first->Outer(), nullptr);
  EXPECT_EQ(StandinTestLoadedModules(), 1) << "one entry for the path";
  EXPECT_TRUE(IsLoaded(VELMORA_TEST_MODULE));

  // One of the two objects is still alive, so the module must refuse to go when
  // CoFreeUnusedLibraries asks.
  first.reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(VELMORA_TEST_MODULE)) << "an object of the module is alive";
  EXPECT_EQ(StandinTestLoadedModules(), 1);

  // With the last object gone the same call unloads at once. Both views are checked: the loader no
  // longer has the file, and the runtime has dropped its entry.
  second.reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(VELMORA_TEST_MODULE));
  EXPECT_EQ(StandinTestLoadedModules(), 0);

  // And loaded again on demand.
  ASSERT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, first.put_void()), S_OK);
  first.reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
}

// With a delay, a module that says it may go is unloaded only by a call that comes at least
// the delay after the first call that heard it, with no activation between (one restarts
// the delay); INFINITE is the platform's ten minutes.
TEST(ComActivation, ADelayedFreeUnloadsOnlyAModuleIdleForTheDelay) {
  RegisterServer(CLSID_TestModuleObject, VELMORA_TEST_MODULE);
  constexpr DWORD kDelay = 100;
  // The object is released as the lambda returns, which leaves the module loaded but idle. The
  // lambda must return void, because a failing ASSERT leaves it with a plain return.
  const auto MakeAndRelease = [] {
    ComPtr<ITestModuleObject> object;
    ASSERT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, object.put_void()),
              S_OK);
  };
  // Sleeps at least 120 ms against a delay of 100. A slow machine only lengthens the waits, and no
  // check here depends on a wait being short, leaving aside the ten minutes of INFINITE.
  const auto Wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kDelay + 20)); };
  MakeAndRelease();
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_EQ(StandinTestLoadedModules(), 1) << "the first call that hears it starts the delay";
  MakeAndRelease();  // an activation meanwhile
  Wait();
  // More than the delay has passed since the first call, yet the module stays: the activation in
  // between cancelled that start, so this call is again the first to hear that the module may go.
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_EQ(StandinTestLoadedModules(), 1) << "the activation started the delay again";
  CoFreeUnusedLibrariesEx(INFINITE, 0);
  EXPECT_EQ(StandinTestLoadedModules(), 1);
  Wait();
  // At least 120 ms have now passed since the call that started the delay again, with no
  // activation between, so the module goes.
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_EQ(StandinTestLoadedModules(), 0);
  EXPECT_FALSE(IsLoaded(VELMORA_TEST_MODULE));
}

TEST(ComActivation, PassesTheOuterObjectOnToTheModule) {
  RegisterServer(CLSID_TestModuleObject, VELMORA_TEST_MODULE);
  CountingUnknown outer;
  {
    ComPtr<IUnknown> inner;
    // An aggregated object has to be asked for IUnknown at creation: that pointer is the inner
    // object's own, with its own count, and through it the outer object controls the inner one's
    // life. The outer object's count therefore stays at 0.
    ASSERT_EQ(Create(CLSID_TestModuleObject, &outer, IID_IUnknown, inner.put_void()), S_OK);
    EXPECT_EQ(outer.RefCount(), 0) << "the inner object holds no reference on the outer";
    ComPtr<ITestModuleObject> part;
    ASSERT_EQ(QueryInto(inner.get(), IID_ITestModuleObject, part), S_OK);
    EXPECT_EQ(part->Outer(), &outer);
    EXPECT_EQ(outer.RefCount(), 1) << "the interface's reference lands on the outer object";
    // The interface counts on the outer object, so it must be released while `outer` still exists.
    part.reset();
    EXPECT_EQ(outer.RefCount(), 0);

    // The module's own answer to an aggregating request for another interface.
    void* object = &outer;
    EXPECT_EQ(Create(CLSID_TestModuleObject, &outer, IID_ITestModuleObject, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
}

TEST(ComActivation, AModuleFindsItsOwnPathThroughItsHandle) {
  // A copy under a name beyond ASCII: the path comes back as the file system's bytes.
  TemporaryFolder folder;
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the 'd' of "dulo" would be read as part of \xB3.
  const std::string copy = folder /
                           "m\xC3\xB3"
                           "dulo \xC3\xBC.so";
  WriteFileBytes(copy, ReadFileBytes(VELMORA_TEST_MODULE));
  RegisterServer(CLSID_TestModuleObject, copy);
  {
    ComPtr<ITestModuleObject> object;
    ASSERT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, object.put_void()),
              S_OK);
    char path[PATH_MAX];
    // The string is built from the returned length, so a length that counted the terminator would
    // fail the comparison. The expected path is resolved first, as the folder may be reached
    // through a symbolic link.
    const DWORD length = object->ModulePath(path, sizeof(path));
    EXPECT_EQ(std::string(path, length), RealPath(copy));

    WCHAR wide[PATH_MAX];
    // A length of -1 makes the conversion run through the terminator, which the u16string below
    // relies on. CP_ACP has to read the bytes as UTF-8: C3 B3 becomes U+00F3 and C3 BC becomes
    // U+00FC.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, path, -1, wide, PATH_MAX), 0);
    EXPECT_NE(std::u16string(wide).find(u"m\u00F3dulo \u00FC.so"), std::u16string::npos);
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
}

TEST(ComActivation, ReportsWhatStandsInTheWay) {
  TemporaryFolder folder;
  WriteFileBytes(folder / "text.so", "not a module\n");
  constexpr CLSID kNoKey = MakeGuid("11111111-2222-4333-8444-555555555501");
  constexpr CLSID kNoServerKey = MakeGuid("11111111-2222-4333-8444-555555555502");
  constexpr CLSID kEmptyPath = MakeGuid("11111111-2222-4333-8444-555555555503");
  constexpr CLSID kNumberPath = MakeGuid("11111111-2222-4333-8444-555555555504");
  constexpr CLSID kMissingFile = MakeGuid("11111111-2222-4333-8444-555555555505");
  constexpr CLSID kNotAModule = MakeGuid("11111111-2222-4333-8444-555555555506");
  constexpr CLSID kNoEntry = MakeGuid("11111111-2222-4333-8444-555555555507");
  // Builds the key path from the 38 characters of the identifier and leaves the terminator out.
  // Copying each UTF-16 unit into a char loses nothing, as the text is plain ASCII.
  auto serverKey = [](REFCLSID clsid) {
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return "CLSID\\" + std::string(text, text + 38) + "\\InprocServer32";
  };
  {
    KeyHolder key;
    // "CLSID\" is 6 characters and the identifier 38, so the first 44 name the class key alone,
    // without InprocServer32.
    ASSERT_EQ(
        RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey(kNoServerKey).substr(0, 44).c_str(), key.put()),
        ERROR_SUCCESS);
    key.reset();
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey(kEmptyPath).c_str(), key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), "", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
              ERROR_SUCCESS);
    key.reset();
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey(kNumberPath).c_str(), key.put()),
              ERROR_SUCCESS);
    const DWORD number = 7;
    // Stores a number where the module's path is expected, so the value exists but cannot serve as
    // a path.
    ASSERT_EQ(RegSetValueExA(key.get(), "", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof(number)),
              ERROR_SUCCESS);
  }
  RegisterServer(kMissingFile, folder / "absent.so");
  RegisterServer(kNotAModule, folder / "text.so");
  RegisterServer(kNoEntry, VELMORA_TEST_MODULE_WITHOUT_ENTRY);
  RegisterServer(CLSID_TestModuleUnserved, VELMORA_TEST_MODULE);

  struct Case {
    const char* what;
    const CLSID* clsid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"no class key", &kNoKey, REGDB_E_CLASSNOTREG},
      {"no InprocServer32", &kNoServerKey, REGDB_E_CLASSNOTREG},
      {"an empty path", &kEmptyPath, REGDB_E_CLASSNOTREG},
      {"a path that is no string", &kNumberPath, REGDB_E_CLASSNOTREG},
      {"no such file", &kMissingFile, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a file that is no module", &kNotAModule, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a module without DllGetClassObject", &kNoEntry, CO_E_ERRORINDLL},
      {"a class the module does not serve", &CLSID_TestModuleUnserved, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : kCases) {
    // Starts non-null, so the check below shows that a failing call clears the output.
    void* object = &folder;
    EXPECT_EQ(Create(*c.clsid, nullptr, IID_IUnknown, &object), c.expected) << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
    // A class factory is found the same way, and fails the same way.
    object = &folder;
    EXPECT_EQ(CoGetClassObject(*c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              c.expected)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
  EXPECT_FALSE(IsLoaded(VELMORA_TEST_MODULE_WITHOUT_ENTRY)) << "a module that serves nothing goes";
  // Loading and refusing are separate: the test module loaded properly and only declined the
  // class, so it keeps its entry until the next free, while the module without the entry point is
  // dropped at once.
  EXPECT_EQ(StandinTestLoadedModules(), 1) << "the test module, which said no, stays";
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);

  // A registry that cannot be read.
  StandinTestFailRegistryCall(1, ERROR_REGISTRY_IO_FAILED);
  void* object = nullptr;
  // A registry that fails to answer is told apart from one that has no such class, which gives
  // REGDB_E_CLASSNOTREG above.
  EXPECT_EQ(Create(CLSID_TestModuleObject, nullptr, IID_IUnknown, &object), REGDB_E_READREGDB);
}

TEST(ComActivation, AClassFactoryLooksTheClassUpOnceAndKeepsItsModuleLoadedWhileItLives) {
  RegisterServer(CLSID_TestModuleObject, VELMORA_TEST_MODULE);
  const LONG objects = StandinTestLiveObjects();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestModuleObject, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.put_void()),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(VELMORA_TEST_MODULE)) << "the factory holds its module";

  // No registry call from here on: the countdown set beyond reach stays where it was.
  StandinTestFailRegistryCall(1000, ERROR_REGISTRY_IO_FAILED);
  ComPtr<ITestModuleObject> first, second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestModuleObject, first.put_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestModuleObject, second.put_void()), S_OK);
  // Each registry call would lower the countdown. Still at 1000 after two objects, it shows that
  // the factory does not look the class up again.
  EXPECT_EQ(StandinTestRegistryCallCountdown(), 1000);
  StandinTestClearFailures();
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->LiveObjects(), 3) << "two objects and the module's own factory";
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // A failure injected for the class reaches the factory handed out before.
  StandinTestFailCreateInstance(CLSID_TestModuleObject, E_OUTOFMEMORY);
  void* object = &first;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestModuleObject, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  StandinTestClearFailures();

  // With both objects gone the factory alone must keep the module loaded; once it is released too,
  // the next free unloads the module.
  first.reset();
  second.reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(VELMORA_TEST_MODULE));
  factory.reset();
  EXPECT_EQ(StandinTestLiveObjects(), objects);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(VELMORA_TEST_MODULE));
  EXPECT_EQ(StandinTestLoadedModules(), 0);
}

TEST(ComActivation, AClassFactoryOfAStandinClassMakesItsObjects) {
  const LONG objects = StandinTestLiveObjects();
  // Any non-null value would do: it shows that the refused request sets the output to null.
  void* none = &none;
  EXPECT_EQ(CoGetClassObject(CLSID_SystemClock, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             nullptr),
            E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_SystemClock, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IReferenceClock, &none),
            E_NOINTERFACE)
      << "a factory, not the object";
  EXPECT_EQ(none, nullptr);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(CoGetClassObject(CLSID_SystemClock, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                             unknown.put_void()),
            S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(QueryInto(unknown.get(), IID_IClassFactory, factory), S_OK);
  // The factory must live on through the reference that QueryInterface gave, without the one it
  // was first obtained by.
  unknown.reset();
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IReferenceClock, clock.put_void()), S_OK);
  REFERENCE_TIME now = -1;
  EXPECT_EQ(clock->GetTime(&now), S_OK);
  CountingUnknown outer;
  none = &none;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IReferenceClock, &none), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IReferenceClock, nullptr), E_POINTER);
  clock.reset();
  factory.reset();
  EXPECT_EQ(StandinTestLiveObjects(), objects);

  // The injected failure already stops CoGetClassObject, so no factory is handed out and `factory`
  // stays empty.
  StandinTestFailCreateInstance(CLSID_SystemClock, E_ACCESSDENIED);
  EXPECT_EQ(CoGetClassObject(CLSID_SystemClock, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            E_ACCESSDENIED);
  StandinTestClearFailures();
  StandinTestWithdrawClass(CLSID_SystemClock);
  EXPECT_EQ(CoGetClassObject(CLSID_SystemClock, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            REGDB_E_CLASSNOTREG);
  // Injected failures and withdrawals are state of the process, so they are cleared for whatever
  // uses the clock next.
  StandinTestClearFailures();
}

TEST(ComActivation, AWithdrawnStandinClassFailsAsIfUnregisteredUntilCleared) {
  // Only this class is withdrawn, so the older mapper, which has an identifier of its own, can
  // still be created below.
  StandinTestWithdrawClass(CLSID_FilterMapper2);
  void* object = nullptr;
  EXPECT_EQ(Create(CLSID_FilterMapper2, nullptr, IID_IFilterMapper2, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  ComPtr<IFilterMapper> old;
  EXPECT_EQ(Create(CLSID_FilterMapper, nullptr, IID_IFilterMapper, old.put_void()), S_OK)
      << "the other generation stays";
  old.reset();
  StandinTestWithdrawClass(CLSID_FilterMapper);
  EXPECT_EQ(Create(CLSID_FilterMapper, nullptr, IID_IFilterMapper, &object), REGDB_E_CLASSNOTREG);

  StandinTestClearFailures();
  ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(Create(CLSID_FilterMapper2, nullptr, IID_IFilterMapper2, mapper.put_void()), S_OK);
}

TEST(ComActivation, ThreadsLoadingOneModuleAtOnceShareOneEntry) {
  RegisterServer(CLSID_TestModuleObject, VELMORA_TEST_MODULE);
  constexpr int kThreads = 4;
  // Both vectors get their full size before the threads start. Each thread then writes only the
  // element at its own index and nothing is reallocated, so no lock is needed; the results are
  // read after the joins.
  std::vector<ComPtr<ITestModuleObject>> objects(kThreads);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &objects, &results] {
      results[t] =
          Create(CLSID_TestModuleObject, nullptr, IID_ITestModuleObject, objects[t].put_void());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], S_OK) << "thread " << t;
  EXPECT_EQ(StandinTestLoadedModules(), 1);
  objects.clear();
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
  EXPECT_FALSE(IsLoaded(VELMORA_TEST_MODULE));
}

}  // namespace
