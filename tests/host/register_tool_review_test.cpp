// The registration tool's readings of the registry while other processes change it, and its
// listing when its output cannot be written. Each Reg...A call is a transaction of its own, so
// a key the listing or a removal found in one call may be gone by the next: another process
// unregistered it meanwhile. The registry answers that call as it answers for any missing key
// (ERROR_FILE_NOT_FOUND), which an injected failure on the key reproduces at that very call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/registration_listing.h"
#include "host/registration_removal.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/mapper_interfaces.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr CLSID kStays = MakeGuid("1D2E3F40-5162-4738-894A-5B6C7D8E9FA0");
constexpr CLSID kGoes = MakeGuid("A1B2C3D4-E5F6-4071-8293-A4B5C6D7E8F9");
constexpr CLSID kOtherCategory = MakeGuid("C0FFEE00-1234-4567-89AB-CDEF01234567");
constexpr char kStaysText[] = "{1D2E3F40-5162-4738-894A-5B6C7D8E9FA0}";
constexpr char kGoesText[] = "{A1B2C3D4-E5F6-4071-8293-A4B5C6D7E8F9}";
constexpr char kLegacyCategoryText[] = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";
constexpr char kOtherCategoryText[] = "{C0FFEE00-1234-4567-89AB-CDEF01234567}";

// Two classes with their servers; kStays has its filter in the legacy category, kGoes in a
// category of its own and, as a second entry, in the legacy one too.
void RegisterTwoClasses() {
  RegisterServer(kStays, "/opt/stays.so");
  RegisterServer(kGoes, "/opt/goes.so");
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = MERIT_NORMAL;
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFilterMapper2, mapper.put_void()),
            S_OK);
  ASSERT_EQ(mapper->RegisterFilter(kStays, u"Stays", nullptr, nullptr, nullptr, &record), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(kGoes, u"Goes", nullptr, &kOtherCategory, nullptr, &record),
            S_OK);
  ASSERT_EQ(mapper->RegisterFilter(kGoes, u"Goes", nullptr, nullptr, nullptr, &record), S_OK);
}

// A key of kGoes that another process's unregistration takes away between the call that
// found it and the call that opens it.
struct VanishingKey {
  const char* name;
  std::string path;
};

void PrintTo(const VanishingKey& row, std::ostream* out) { *out << row.name; }

const std::vector<VanishingKey> kVanishingKeys = {
    // --list found the class in CLSID, then opens it
    {"ClassKey", std::string("HKEY_CLASSES_ROOT\\CLSID\\") + kGoesText},
    // --list and a removal found the category of kGoes's only entry there, then open it
    {"CategoryKey", std::string("HKEY_CLASSES_ROOT\\FilterMapper\\") + kOtherCategoryText},
    // --list and a removal found kGoes's entry in the legacy category, then open it
    {"EntryKey", std::string("HKEY_CLASSES_ROOT\\FilterMapper\\") + kLegacyCategoryText + "\\" +
                     kGoesText},
};

class VanishingKeyTest : public testing::TestWithParam<VanishingKey> {
 protected:
  void TearDown() override { StandinTestClearFailures(); }
};

// What the listing found gone is no failure to read the registry: the rest is listed, and
// the tool does not exit 5 saying that the registry cannot be read.
TEST_P(VanishingKeyTest, IsNotAFailureToReadTheListing) {
  ASSERT_NO_FATAL_FAILURE(RegisterTwoClasses());
  StandinTestFailRegistryCallOnKey(GetParam().path.c_str(), ERROR_FILE_NOT_FOUND);
  std::ostringstream listing;
  EXPECT_EQ(ListRegistrations(listing), ERROR_SUCCESS) << listing.str();
  EXPECT_TRUE(Contains(listing.str(), std::string("  ") + kStaysText + " \"\"\n"))
      << listing.str();
  EXPECT_TRUE(Contains(listing.str(), std::string("  ") + kStaysText + " \"Stays\"\n"))
      << listing.str();
}

// Removing kStays (velmora-register -u --class, or -u of its gone module) reads every entry
// of the mapper to find kStays's own: another class's entry that goes meanwhile is no reason
// to give up with "cannot read the registry" (exit 5) and leave kStays registered.
TEST_P(VanishingKeyTest, DoesNotStopTheRemovalOfAnotherClass) {
  if (std::string(GetParam().name) == "ClassKey") GTEST_SKIP() << "the removal does not read it";
  ASSERT_NO_FATAL_FAILURE(RegisterTwoClasses());
  StandinTestFailRegistryCallOnKey(GetParam().path.c_str(), ERROR_FILE_NOT_FOUND);
  RemovedClass removed;
  EXPECT_EQ(RemoveClassRegistration(kStaysText, &removed), S_OK);
  StandinTestClearFailures();
  EXPECT_TRUE(removed.lookedUp);
  EXPECT_EQ(removed.filterEntries, 1);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kStaysText), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(GoneMeanwhile, VanishingKeyTest, testing::ValuesIn(kVanishingKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing that cannot be written (standard output on a full disk) is a failure, not a
// listing done: the user would take the empty output for an empty registry.
TEST(RegisterToolOutput, AListingThatCannotBeWrittenIsNotASuccess) {
  TemporaryFolder folder;
  const std::string full = folder / "full";
  // A private twin of the full device (1,7).
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "no device can be made here (not root)";
  }
  RegisterServer(kStays, "/opt/stays.so");
  const ProgramResult run = RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" --list > \"$1\"", VELMORA_REGISTER_TOOL, full});
  EXPECT_NE(run.exitCode, 0) << "the listing was lost and the tool said it was done";
  EXPECT_NE(run.standardError, "");
}

}  // namespace
