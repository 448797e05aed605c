// Reading a module file's version information without loading it: the real module's entries,
// and every way a file can fail to carry them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/module_version_info.h"
#include "tests/standin/registry_helpers.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Passes a null detail pointer, so a caller that wants no explanation may leave it out. Find gives
// a pointer to the value, or null for an absent key, hence the ASSERT before each dereference.
TEST(ModuleVersionInfo, TheModuleAnnouncesSelfRegistrationAndAFilterModule) {
  ModuleVersionInfo info;
  ASSERT_EQ(ReadModuleVersionInfo(VELMORA_MODULE_FILE, &info, nullptr), VersionInfoResult::kRead);
  EXPECT_TRUE(info.AnnouncesSelfRegistration());
  ASSERT_NE(info.Find("OLESelfRegister"), nullptr);
  EXPECT_EQ(*info.Find("OLESelfRegister"), "AM20");
  ASSERT_NE(info.Find("ActiveMovie"), nullptr);
  EXPECT_EQ(*info.Find("ActiveMovie"), "Filter dll");
  // Looks at the position as well as the value: OLESelfRegister has to come first in the entries.
  EXPECT_EQ(info.entries.front(), (std::pair<std::string, std::string>{"OLESelfRegister", "AM20"}));
  ASSERT_NE(info.Find("InternalName"), nullptr);
  EXPECT_EQ(*info.Find("InternalName"), "velmora_pcm_wrapper");
  EXPECT_EQ(info.Find("Missing"), nullptr);
}

TEST(ModuleVersionInfo, EntriesWithoutTheAnnouncementAreReadAsTheyAre) {
  ModuleVersionInfo info;
  ASSERT_EQ(ReadModuleVersionInfo(VELMORA_FIXTURE_WITHOUT_ANNOUNCEMENT, &info, nullptr),
            VersionInfoResult::kRead);
  // Comparing the whole list also catches an extra entry or a changed order. ActiveMovie alone
  // does not count as announcing self-registration.
  EXPECT_EQ(info.entries, (Entries{{"ActiveMovie", "Filter dll"}, {"FileVersion", "9.9.9.9"}}));
  EXPECT_FALSE(info.AnnouncesSelfRegistration());
}

// One kind of file the reader must reject. makeFile is a plain function pointer, so the lambdas
// below capture nothing and get the test's folder as an argument.
struct UnreadableCase {
  const char* name;
  std::string (*makeFile)(const TemporaryFolder& folder);
  VersionInfoResult expected;
  const char* detail;  // a part of what the reader says
};

// Returns a path inside the folder, so the folder must outlive each use of the path.
std::string Written(const TemporaryFolder& folder, const std::string& bytes) {
  const std::string path = folder / "file";
  WriteFileBytes(path, bytes);
  return path;
}

// Cases print by name in test output.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableFiles : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFiles, AreReportedAndLeaveNoEntries) {
  const UnreadableCase& c = GetParam();
  TemporaryFolder folder;
  ModuleVersionInfo info;
  // An entry left from an earlier read shows that a failed read clears the list; an empty list at
  // the start would prove nothing.
  info.entries.emplace_back("stale", "entry");
  std::string detail;
  EXPECT_EQ(ReadModuleVersionInfo(c.makeFile(folder), &info, &detail), c.expected);
  EXPECT_TRUE(info.entries.empty());
  EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
}

// The last argument names each case, so the first one runs as
// Files/UnreadableFiles.AreReportedAndLeaveNoEntries/Missing. GoogleTest needs these names to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFiles,
    testing::Values(
        UnreadableCase{"Missing", [](const TemporaryFolder& f) { return f / "absent.so"; },
                       VersionInfoResult::kCannotOpen, "No such file"},
        UnreadableCase{"Text", [](const TemporaryFolder& f) { return Written(f, "not a module\n"); },
                       VersionInfoResult::kNotElf, "not an ELF file"},
        UnreadableCase{"Empty", [](const TemporaryFolder& f) { return Written(f, ""); },
                       VersionInfoResult::kNotElf, "not an ELF file"},
        UnreadableCase{"TruncatedModule",
                       [](const TemporaryFolder& f) {
                         // An ELF header takes at most 64 bytes, so 100 bytes keep it whole while
                         // the section headers it points to are cut off. The result is still
                         // kNotElf, and only the detail tells this case from plain text.
                         return Written(f, ReadFileBytes(VELMORA_MODULE_FILE).substr(0, 100));
                       },
                       VersionInfoResult::kNotElf, "section headers cannot be read"},
        UnreadableCase{"ModuleWithoutSection",
                       [](const TemporaryFolder&) { return std::string(VELMORA_TEST_MODULE); },
                       VersionInfoResult::kNoSection, "no .velmora_version section"},
        UnreadableCase{"DamagedSection",
                       [](const TemporaryFolder&) {
                         // The section is found here, but it holds OLESelfRegister without an
                         // equals sign, which makes it malformed rather than missing.
                         return std::string(VELMORA_FIXTURE_DAMAGED_SECTION);
                       },
                       VersionInfoResult::kMalformed, "not Key=Value: 'OLESelfRegister'"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

}  // namespace
