// velmora-register as a user runs it, as a second process on the test's registry: its help and
// usage errors, the modules it refuses without loading them, what it says of a module that
// cannot be loaded or whose registration fails, and its listing of what the registry holds.
// Registering the real module with it is tested with the module (tests/server).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/mapper_interfaces.h"
#include "platform/registry.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

// Runs the tool and returns its exit code and both output streams. The program's path goes first
// in the command and the arguments follow it; environment entries have the form NAME=value.
ProgramResult Tool(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
  std::vector<std::string> command{VELMORA_REGISTER_TOOL};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RegisterTool, HelpShowsTheUsageAndTheExitCodes) {
  const ProgramResult run = Tool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.standardOutput, "Usage: velmora-register [OPTIONS] [MODULE]"))
      << run.standardOutput;
  EXPECT_TRUE(Contains(run.standardOutput, "-u,--unregister"));
  EXPECT_TRUE(Contains(run.standardOutput, "--list"));
  EXPECT_TRUE(Contains(run.standardOutput, "  3  the module was refused without being loaded"));
}

// Covers no arguments at all, -u without a module, --list combined with a module or with -u, an
// unknown option, and a second module. Each must exit with 2 and point to --help.
TEST(RegisterTool, AWrongCommandLineExitsWithTwo) {
  const std::vector<std::vector<std::string>> kCommandLines = {
      {},
      {"-u"},
      {"--list", VELMORA_MODULE_FILE},
      {"--list", "-u"},
      {"--bogus"},
      {VELMORA_MODULE_FILE, "extra"},
  };
  for (const auto& arguments : kCommandLines) {
    const ProgramResult run = Tool(arguments);
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(Contains(run.standardError, "Run with --help")) << run.standardError;
  }
  // The CLSID key was never created, so none of the rejected command lines registered a class.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), "(missing)");
}

// One module the tool must refuse: a function that creates the file or names a fixture, and a text
// that standard error must contain.
struct RefusalCase {
  const char* name;
  std::string (*module)(const TemporaryFolder& folder);
  const char* says;
};

// Cases print by name in test output.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RegisterToolRefusals : public testing::TestWithParam<RefusalCase> {};

// Refused modules are not loaded: the fixtures' constructors would leave the marker file.
TEST_P(RegisterToolRefusals, RefusesWithoutLoading) {
  const RefusalCase& c = GetParam();
  TemporaryFolder folder;
  const std::string module = c.module(folder);
  // The path reaches the tool through VELMORA_FIXTURE_MARKER. The file does not exist yet, so
  // finding it later means that a fixture's constructor ran.
  const std::string marker = folder / "loaded";
  // Refusal must be the same for registering and unregistering. The empty string stands for no
  // flag and is not passed on, because the tool would see it as an argument of its own.
  for (const char* flag : {"", "-u"}) {
    std::vector<std::string> arguments{module};
    if (*flag) arguments.insert(arguments.begin(), flag);
    const ProgramResult run = Tool(arguments, {"VELMORA_FIXTURE_MARKER=" + marker});
    EXPECT_EQ(run.exitCode, 3) << flag;
    EXPECT_TRUE(Contains(run.standardError, c.says)) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
  }
  // Checked after both runs, so a load during either of them is caught.
  EXPECT_FALSE(FileExists(marker)) << "the tool loaded a module it refused";
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, RegisterToolRefusals,
    testing::Values(
        RefusalCase{"MissingFile", [](const TemporaryFolder& f) { return f / "absent.so"; },
                    "cannot read"},
        RefusalCase{"NotElf",
                    [](const TemporaryFolder& f) {
                      // This file exists and can be read, so the refusal comes from its content,
                      // unlike the missing file's "cannot read".
                      WriteFileBytes(f / "text.so", "#!/bin/sh\necho not a module\n");
                      return f / "text.so";
                    },
                    "is not a module (not an ELF file); refused, not loaded"},
        RefusalCase{"NoVersionInformation",
                    [](const TemporaryFolder&) { return std::string(VELMORA_TEST_MODULE); },
                    "carries no version information (no .velmora_version section), so it does "
                    "not announce self-registration; refused, not loaded"},
        RefusalCase{"NoSelfRegistrationAnnounced",
                    [](const TemporaryFolder&) {
                      // This fixture does have version entries, ActiveMovie and FileVersion, so
                      // the message differs from the one for a module with no version section.
                      return std::string(VELMORA_FIXTURE_WITHOUT_ANNOUNCEMENT);
                    },
                    "does not announce self-registration (no OLESelfRegister in its version "
                    "information); refused, not loaded"},
        RefusalCase{"DamagedVersionInformation",
                    [](const TemporaryFolder&) { return std::string(VELMORA_FIXTURE_DAMAGED_SECTION); },
                    "has damaged version information"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The counterpart of the refusals: this module gets past the version check and is loaded, which
// the marker file proves, and only then is DllRegisterServer found to be absent. That is why the
// exit code is 4 and not 3.
TEST(RegisterTool, AModuleWithoutTheFunctionCannotBeRegistered) {
  TemporaryFolder folder;
  const ProgramResult run =
      Tool({VELMORA_FIXTURE_WITHOUT_EXPORTS}, {"VELMORA_FIXTURE_MARKER=" + (folder / "loaded")});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(Contains(run.standardError, "has no DllRegisterServer")) << run.standardError;
  EXPECT_TRUE(FileExists(folder / "loaded"));
}

// The two arrays run in parallel: kCases[i] gives the command line and wording, kCodes[i] the
// result expected from it. For i = 1 the tool runs with -u, and standard output must be
// "DllUnregisterServer in ", the module path and ": HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)".
// The result goes to standard output, the summary of the failure to standard error.
TEST(RegisterTool, AFailureIsPrintedByNameAndValue) {
  struct Case {
    std::vector<std::string> arguments;
    const char* printed;
    const char* failed;
  };
  const std::string module = VELMORA_FIXTURE_FAILING;
  const Case kCases[] = {
      {{module}, "DllRegisterServer in ", "registering "},
      {{"-u", module}, "DllUnregisterServer in ", "unregistering "},
  };
  const char* const kCodes[] = {": E_OUTOFMEMORY (0x8007000E)\n",
                                ": HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)\n"};
  for (int i = 0; i < 2; ++i) {
    const ProgramResult run = Tool(kCases[i].arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, kCases[i].printed + module + kCodes[i]);
    EXPECT_EQ(run.standardError,
              std::string("velmora-register: ") + kCases[i].failed + module + " failed\n");
  }
}

constexpr CLSID kListedClass = MakeGuid("2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54");
// Serves as the connected filter, as the subtype of the output pin and as the category of the
// second filter. The listing has no name for it, so it must appear as a bare GUID in all three
// places.
constexpr CLSID kConnected = MakeGuid("8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60");

TEST(RegisterTool, ListsClassesAndTheMappersFilters) {
  // Only the class and the module path are given, so the listing shows an empty name and an empty
  // threading model.
  RegisterServer(kListedClass, "/opt/listed.so");
  // Arrays rather than literals, because REGFILTERPINS takes the pin name as a pointer to
  // non-const characters.
  WCHAR renderer[] = u"Renderer";
  WCHAR outputs[] = u"Outputs";
  const REGPINTYPES inputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
  const REGPINTYPES outputTypes[] = {{&MEDIATYPE_Stream, &kConnected}};
  // The four flags are rendered, output, zero and many. TRUE, FALSE, FALSE, FALSE prints as
  // "input, rendered"; FALSE, TRUE, TRUE, TRUE prints as "output, may have no instance, may have
  // many instances". GUID_NULL and a null pin name leave out the "connects to" parts.
  const REGFILTERPINS pins[] = {
      {renderer, TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, inputTypes},
      {outputs, FALSE, TRUE, TRUE, TRUE, &kConnected, u"In", 1, outputTypes},
  };
  REGFILTER2 record{};
  // Version 1 makes rgPins the member of the record's union that is read.
  record.dwVersion = 1;
  // Matches no named merit, so the listing pads it to 0x00123456 and adds no name, whereas
  // MERIT_NORMAL below gets one.
  record.dwMerit = 0x123456;
  record.cPins = 2;
  record.rgPins = pins;
  {
    // The mapper is released at the end of this block, before the tool opens the registry from its
    // own process.
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, mapper.put_void()),
              S_OK);
    // With a null category the filter is listed under CLSID_LegacyAmFilterCategory, and with a
    // null instance no instance line is printed.
    ASSERT_EQ(mapper->RegisterFilter(kListedClass, u"Listed", nullptr, nullptr, nullptr, &record),
              S_OK);
    // The same record is used again with no pins; the count of 0 keeps the array still in rgPins
    // out of the listing. The class is the same, but the other category and the instance name make
    // it a second entry beside the first.
    record.dwMerit = MERIT_NORMAL;
    record.cPins = 0;
    ASSERT_EQ(mapper->RegisterFilter(kListedClass, u"Second", nullptr, &kConnected, u"Named",
                                     &record),
              S_OK);
  }
  const ProgramResult run = Tool({"--list"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  // The whole text is compared, so order, indentation and the absence of further lines are checked
  // too.
  EXPECT_EQ(run.standardOutput,
            "Classes (HKEY_CLASSES_ROOT\\CLSID):\n"
            "  {2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54} \"\"\n"
            "    module: /opt/listed.so\n"
            "    threading model: \n"
            "Filters (HKEY_CLASSES_ROOT\\FilterMapper):\n"
            "  {2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54} \"Listed\"\n"
            "    category: {083863F1-70DE-11D0-BD40-00A0C911CE86} (CLSID_LegacyAmFilterCategory)\n"
            "    merit: 0x00123456\n"
            "    pin \"Renderer\": input, rendered\n"
            "      type {73647561-0000-0010-8000-00AA00389B71} (MEDIATYPE_Audio) / "
            "{00000001-0000-0010-8000-00AA00389B71} (MEDIASUBTYPE_PCM)\n"
            "    pin \"Outputs\": output, may have no instance, may have many instances, "
            "connects to filter {8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60}, connects to pin \"In\"\n"
            "      type {E436EB83-524F-11CE-9F53-0020AF0BA770} (MEDIATYPE_Stream) / "
            "{8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60}\n"
            "  {2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54} \"Second\"\n"
            "    category: {8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60}\n"
            "    instance: Named\n"
            "    merit: 0x00600000 (MERIT_NORMAL)\n");
}

// Nothing registered is no error: both headings appear with "(none)" and the exit code is 0.
TEST(RegisterTool, ListsAnEmptyRegistry) {
  const ProgramResult run = Tool({"--list"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardOutput,
            "Classes (HKEY_CLASSES_ROOT\\CLSID):\n  (none)\n"
            "Filters (HKEY_CLASSES_ROOT\\FilterMapper):\n  (none)\n");
}

TEST(RegisterTool, ADamagedRegistryCannotBeListed) {
  TemporaryFolder folder;
  const std::string damaged = folder / "damaged.db";
  WriteFileBytes(damaged, std::string(4096, 'x'));
  // VELMORA_REGISTRY points this one run at the damaged file, so the test's own registry stays out
  // of it.
  const ProgramResult run = Tool({"--list"}, {"VELMORA_REGISTRY=" + damaged});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.standardError,
            "velmora-register: cannot read the registry: HRESULT_FROM_WIN32(ERROR_BADDB) "
            "(0x800703F1)\n");
  // Listing must leave the unreadable file as it was, neither repaired nor replaced by an empty
  // registry.
  EXPECT_EQ(ReadFileBytes(damaged), std::string(4096, 'x'));
}

}  // namespace
