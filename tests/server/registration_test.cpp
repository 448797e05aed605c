// The module's self-registration in process, against the test's own registry file: the keys
// and the mapper entry it writes with either generation of the mapper, unregistration, what a
// failure at each registry step leaves, no mapper at all, the module path, the apartment it
// runs in, and the removal of key trees.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "server/module_exports.h"
#include "server/module_state.h"
#include "server/server_registration.h"
#include "standin/test_control.h"
#include "tests/server/registration_expectations.h"
#include "tests/standin/registry_helpers.h"

namespace {

// The module here is the test program itself: the server's sources are linked into it and
// ModuleHandle is null, which names the program.
std::string ProgramPath() {
  char resolved[PATH_MAX];
  return realpath("/proc/self/exe", resolved) ? resolved : "";
}

std::string ClassTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey); }
std::string MapperTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry); }

enum class Mapper { kCurrent, kOld };
void PrintTo(Mapper mapper, std::ostream* out) {
  *out << (mapper == Mapper::kCurrent ? "FilterMapper2" : "old FilterMapper");
}

class RegistrationWithEachMapper : public testing::TestWithParam<Mapper> {
 protected:
  RegistrationWithEachMapper() {
    if (GetParam() == Mapper::kOld) StandinTestWithdrawClass(CLSID_FilterMapper2);
  }
};

TEST_P(RegistrationWithEachMapper, WritesTheServerKeysAndTheMapperEntry) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);
  EXPECT_EQ(StandinTestComInitializations(), 0);
  EXPECT_EQ(StandinTestLiveObjects(), 0) << "the mapper is released";
}

TEST_P(RegistrationWithEachMapper, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);
}

TEST_P(RegistrationWithEachMapper, UnregisteringRemovesTheEntryAndTheKeys) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
}

TEST_P(RegistrationWithEachMapper, UnregisteringWhatWasNeverRegisteredSucceeds) {
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(Generations, RegistrationWithEachMapper,
                         testing::Values(Mapper::kCurrent, Mapper::kOld),
                         [](const testing::TestParamInfo<Mapper>& info) {
                           return info.param == Mapper::kCurrent ? "FilterMapper2"
                                                                 : "OldFilterMapper";
                         });

TEST(Registration, UnregisteringRemovesKeysOthersAddedUnderTheClassAtAnyDepth) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  KeyHolder deep;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                          (std::string(kWrapperClassKey) + "\\Extra\\Deeper\\Deepest").c_str(),
                          deep.put()),
            ERROR_SUCCESS);
  deep.reset();
  KeyHolder beside;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                          (std::string(kWrapperClassKey) + "\\InprocServer32\\Beside").c_str(),
                          beside.put()),
            ERROR_SUCCESS);
  beside.reset();
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), ".\n") << "other classes' parent stays";
}

TEST(Registration, WithoutAnyMapperRegisteringLeavesTheKeysAndReportsTheCreationFailure) {
  StandinTestWithdrawClass(CLSID_FilterMapper2);
  StandinTestWithdrawClass(CLSID_FilterMapper);
  EXPECT_EQ(DllRegisterServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
  EXPECT_EQ(MapperTree(), "(missing)");
  EXPECT_EQ(StandinTestComInitializations(), 0);
}

TEST(Registration, WithoutAnyMapperUnregisteringLeavesTheKeysInPlace) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  StandinTestWithdrawClass(CLSID_FilterMapper2);
  StandinTestWithdrawClass(CLSID_FilterMapper);
  EXPECT_EQ(DllUnregisterServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);
}

// A registry call that fails, counted from the start of DllRegisterServer; what is written
// before it stays.
struct RegisterStepFailure {
  const char* name;
  LONG nth;  // the failing registry call
  LONG error;
  HRESULT expected;
  const char* classTree;  // with PATH for the module path
  bool mapperEntry;       // the mapper entry was written
};

std::string WithPath(std::string tree) {
  const std::string path = ProgramPath();
  for (std::size_t at = tree.find("PATH"); at != std::string::npos; at = tree.find("PATH", at)) {
    tree.replace(at, 4, path);
  }
  return tree;
}

// Cases print by name in test output.
void PrintTo(const RegisterStepFailure& c, std::ostream* out) { *out << c.name; }

class RegisterStepFailures : public testing::TestWithParam<RegisterStepFailure> {};

TEST_P(RegisterStepFailures, ReturnTheErrorAndKeepWhatWasWritten) {
  const RegisterStepFailure& c = GetParam();
  StandinTestFailRegistryCall(c.nth, c.error);
  EXPECT_EQ(DllRegisterServer(), c.expected);
  EXPECT_EQ(ClassTree(), WithPath(c.classTree));
  EXPECT_EQ(MapperTree(), c.mapperEntry ? kExpectedMapperTree : "(missing)");
  EXPECT_EQ(StandinTestComInitializations(), 0);
  EXPECT_EQ(StandinTestLiveObjects(), 0);
}

const char* const kFullTree =
    ".\n"
    "  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n"
    "InprocServer32\n"
    "  (default) = REG_SZ \"PATH\"\\0\n"
    "  ThreadingModel = REG_SZ \"Both\"\\0\n";

INSTANTIATE_TEST_SUITE_P(
    EachStep, RegisterStepFailures,
    testing::Values(
        RegisterStepFailure{"CreateClassKey", 1, ERROR_ACCESS_DENIED, E_ACCESSDENIED,
                            "(missing)", false},
        RegisterStepFailure{"SetClassName", 2, ERROR_DISK_FULL,
                            HRESULT_FROM_WIN32(ERROR_DISK_FULL), ".\n", false},
        RegisterStepFailure{"CreateServerKey", 3, ERROR_BADDB, HRESULT_FROM_WIN32(ERROR_BADDB),
                            ".\n  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n", false},
        RegisterStepFailure{"SetModulePath", 4, ERROR_WRITE_FAULT,
                            HRESULT_FROM_WIN32(ERROR_WRITE_FAULT),
                            ".\n  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\nInprocServer32\n",
                            false},
        RegisterStepFailure{"SetThreadingModel", 5, ERROR_BUSY, HRESULT_FROM_WIN32(ERROR_BUSY),
                            ".\n  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\nInprocServer32\n"
                            "  (default) = REG_SZ \"PATH\"\\0\n",
                            false},
        // The mapper's unregistration comes first; its result is not looked at.
        RegisterStepFailure{"MapperUnregisterFilter", 6, ERROR_ACCESS_DENIED, S_OK, kFullTree,
                            true},
        RegisterStepFailure{"MapperRegisterFilter", 7, ERROR_ACCESS_DENIED, E_ACCESSDENIED,
                            kFullTree, false}),
    [](const testing::TestParamInfo<RegisterStepFailure>& info) { return info.param.name; });

TEST(Registration, AMapperFailureWhileUnregisteringLeavesTheKeysInPlace) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  StandinTestFailRegistryCall(1, ERROR_ACCESS_DENIED);  // the mapper's UnregisterFilter
  EXPECT_EQ(DllUnregisterServer(), E_ACCESSDENIED);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(ProgramPath()));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);
}

// Unregistering succeeds only when the class key is gone afterwards (or was never there). A
// key of its tree that cannot be removed keeps it, and the first registry error that kept one
// is the answer; the mapper entry has gone before, and so have the keys that could go. Once
// nothing is in the way, unregistering again removes the rest.
struct StayingKeyCase {
  const char* name;
  const char* failingKey;  // relative to the class key; "" for the class key itself
  LONG error;
  const char* classTree;  // what stays, with PATH for the module path
};

void PrintTo(const StayingKeyCase& c, std::ostream* out) { *out << c.name; }

class StayingKeys : public testing::TestWithParam<StayingKeyCase> {};

TEST_P(StayingKeys, FailTheUnregistrationWithTheErrorThatKeptThem) {
  const StayingKeyCase& c = GetParam();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  KeyHolder extra;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string(kWrapperClassKey) + "\\Extra").c_str(),
                          extra.put()),
            ERROR_SUCCESS);
  extra.reset();
  StandinTestFailRegistryCallOnKey(
      (std::string("HKEY_CLASSES_ROOT\\") + kWrapperClassKey + c.failingKey).c_str(), c.error);
  EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(static_cast<DWORD>(c.error)));
  EXPECT_EQ(ClassTree(), WithPath(c.classTree));
  EXPECT_EQ(MapperTree(), "(missing)");
  StandinTestClearFailures();
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(ClassTree(), "(missing)");
}

const char* const kFullTreeWithExtra =
    ".\n"
    "  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n"
    "Extra\n"
    "InprocServer32\n"
    "  (default) = REG_SZ \"PATH\"\\0\n"
    "  ThreadingModel = REG_SZ \"Both\"\\0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, StayingKeys,
    testing::Values(
        StayingKeyCase{"ClassKeyCannotBeOpened", "", ERROR_ACCESS_DENIED, kFullTreeWithExtra},
        // Each key that can go goes; the class key stays for the server key.
        StayingKeyCase{"ServerKeyCannotBeOpened", "\\InprocServer32", ERROR_WRITE_PROTECT,
                       kFullTree},
        // The class key stays for the key that others added under it.
        StayingKeyCase{"AddedKeyCannotBeOpened", "\\Extra", ERROR_ACCESS_DENIED,
                       ".\n  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\nExtra\n"}),
    [](const testing::TestParamInfo<StayingKeyCase>& info) { return info.param.name; });

// A class key whose tree goes down further than the registry keeps keys, which only something
// other than the registry can have written: here the test, straight into the registry's file,
// 20000 levels, more than a stack holds at one call per level. The deletion follows no deeper
// than the registry could have made keys, so it ends; the class key stays, and that is the
// answer.
TEST(Registration, UnregisteringEndsWhateverDepthTheClassKeysTreeHas) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(std::getenv("VELMORA_REGISTRY"), &db), SQLITE_OK);
  const char* const chain =
      "WITH RECURSIVE level (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM level WHERE n < 20000),"
      " top (id) AS (SELECT max(id) FROM registry_keys),"
      " class (id) AS (SELECT k.id FROM registry_keys AS k JOIN registry_keys AS c"
      "   ON k.parent = c.id WHERE c.parent = 1 AND c.name = 'CLSID'"
      "   AND k.name = '{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}')"
      " INSERT INTO registry_keys (id, parent, name, written)"
      " SELECT top.id + n, CASE n WHEN 1 THEN class.id ELSE top.id + n - 1 END, 'Deep', 0"
      " FROM level, top, class";
  EXPECT_EQ(sqlite3_exec(db, chain, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 20000);
  sqlite3_close(db);

  EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES));
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kWrapperClassKey, nullptr), "Velmora PCM Wrapper");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, std::string(kWrapperClassKey) + "\\InprocServer32"),
            "(missing)");
  EXPECT_EQ(MapperTree(), "(missing)");
}

TEST(Registration, AModulePathThatCannotBeFoundWritesNothing) {
  HINSTANCE const before = ModuleHandle;
  ModuleHandle = reinterpret_cast<HINSTANCE>(0x1000);  // no module's base
  EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ModuleHandle = before;
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), "(missing)");
  EXPECT_EQ(MapperTree(), "(missing)");
}

// On a thread already in the multithreaded apartment, CoInitialize answers RPC_E_CHANGED_MODE;
// registration still works and leaves the thread's own initialisation alone.
TEST(Registration, BalancesOnlyASuccessfulCoInitialize) {
  std::thread worker([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(StandinTestComInitializations(), 1);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(StandinTestComInitializations(), 1);
    CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(ClassTree(), "(missing)");
}

TEST(ServerKeys, NamesAndPathsGoThroughTheAnsiCodePage) {
  constexpr CLSID kClass = MakeGuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  EXPECT_EQ(WriteServerKeys(kClass, u"Filtre \u00E0 l\u2019essai", u"/opt/m\u00F6dule.so",
                            u"Apartment", u"LocalServer32"),
            S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID\\{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"),
            ".\n"
            "  (default) = REG_SZ \"Filtre \xC3\xA0 l\xE2\x80\x99" "essai\"\\0\n"
            "LocalServer32\n"
            "  (default) = REG_SZ \"/opt/m\xC3\xB6" "dule.so\"\\0\n"
            "  ThreadingModel = REG_SZ \"Apartment\"\\0\n");
  EXPECT_EQ(RemoveServerKeys(kClass), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID\\{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"),
            "(missing)");
}

void MakeKeys(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    KeyHolder key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, key.put()), ERROR_SUCCESS) << path;
  }
}

TEST(DeleteKeyTree, AnEmptyNameIsRefusedAndDeletesNothing) {
  MakeKeys({"Tree\\Leaf"});
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, ""), E_FAIL);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, nullptr), E_FAIL);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Tree"), ".\nLeaf\n");
}

TEST(DeleteKeyTree, AMissingKeyCountsAsRemoved) {
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Nowhere\\At All"), S_OK);
}

// A subkey that cannot be removed is passed over: the rest of the tree goes, the subkey stays
// with its ancestors, and the call ends. Each injected failure fires once, so a loop that kept
// asking for the subkey at index 0 would use them all up and then delete it.
TEST(DeleteKeyTree, ASubkeyThatCannotBeRemovedIsSkipped) {
  MakeKeys({"Tree\\A\\A1", "Tree\\B\\B1\\B2", "Tree\\C", "Tree\\D\\D1"});
  for (int i = 0; i < 3; ++i) {
    StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Tree\\B\\B1", ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  StandinTestClearFailures();  // the failures the deletion did not use
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Tree"), ".\nB\nB\\B1\nB\\B1\\B2\n");
}

// A subkey whose open answers "not found" looks removed; standing at its index again, it is
// passed over all the same.
TEST(DeleteKeyTree, ASubkeyReportedGoneThatStillStandsIsSkipped) {
  MakeKeys({"Tree\\A", "Tree\\B"});
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Tree\\A", ERROR_FILE_NOT_FOUND);
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Tree\\A", ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  StandinTestClearFailures();
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Tree"), ".\nA\n");
}

TEST(DeleteKeyTree, SeveralSubkeysThatStayAreAllSkipped) {
  MakeKeys({"Tree\\A", "Tree\\B", "Tree\\C", "Tree\\D"});
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Tree\\A", ERROR_ACCESS_DENIED);
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Tree\\C", ERROR_KEY_DELETED);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Tree"), ".\nA\nC\n");
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Tree"), "(missing)");
}

}  // namespace
