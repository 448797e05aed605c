// velmora-register as a user runs it, as a second process on the test's registry: its help and
// usage errors, the platform tool's spellings, the modules it refuses without loading them,
// what it says of a module that cannot be loaded or whose registration fails, its listing of
// what the registry holds, registering twice, unregistering a module whose file is gone or a
// class by its identifier, and a damaged registry that it refuses to write. What the
// registration writes is tested with the module (tests/server); waiting for a locked
// registry, with the installed tree (tests/install).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  EXPECT_TRUE(Contains(run.standardOutput, "-q,-s,--quiet"));
  EXPECT_TRUE(Contains(run.standardOutput, "  3    nothing was loaded: the module file"));
}

TEST(RegisterTool, SaysItsVersion) {
  const ProgramResult run = Tool({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardOutput, "velmora-register 0.1.0.0 (Velmora PCM Wrapper)\n");
}

TEST(RegisterTool, AWrongCommandLineExitsWithTwo) {
  const std::vector<std::vector<std::string>> kCommandLines = {
      {},
      {"-u"},
      {"--list", VELMORA_MODULE_FILE},
      {"--list", "-u"},
      {"--bogus"},
      {VELMORA_MODULE_FILE, "extra"},
      {"--class", "{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}"},  // only with -u
      {"-u", "--class", "{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}", VELMORA_MODULE_FILE},
      {"/x", VELMORA_MODULE_FILE},  // only /u and /s are the platform's
  };
  for (const auto& arguments : kCommandLines) {
    const ProgramResult run = Tool(arguments);
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(Contains(run.standardError, "Run with --help")) << run.standardError;
  }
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

TEST(RegisterTool, AFailureIsPrintedByNameAndValue) {
  struct Case {
    std::vector<std::string> arguments;
    const char* printed;
    const char* failed;
    const char* code;
  };
  const std::string module = VELMORA_FIXTURE_FAILING;
  const Case kCases[] = {
      {{module}, "DllRegisterServer in ", "registering ", "E_OUTOFMEMORY (0x8007000E)"},
      {{"-u", module}, "DllUnregisterServer in ", "unregistering ",
       "HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)"},
  };
  for (const Case& c : kCases) {
    const ProgramResult run = Tool(c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, c.printed + module + ": " + c.code + "\n");
    // A registry's error also says which file the registry is.
    const std::string registry = std::string(c.code).find("BADDB") != std::string::npos
                                     ? std::string("velmora-register: the registry is ") +
                                           std::getenv("VELMORA_REGISTRY") + "\n"
                                     : "";
    EXPECT_EQ(run.standardError,
              std::string("velmora-register: ") + c.failed + module + " failed: " + c.code + "\n" +
                  registry);
  }
}

TEST(RegisterTool, QuietPrintsOnlyErrorsInEverySpelling) {
  TemporaryFolder folder;
  const std::string module = folder / "velmora_pcm_wrapper.so";
  WriteFileBytes(module, ReadFileBytes(VELMORA_MODULE_FILE));
  for (const char* quiet : {"-q", "--quiet", "-s", "/s", "/S"}) {
    SCOPED_TRACE(quiet);
    ProgramResult run = Tool({quiet, module});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput + run.standardError, "");
    run = Tool({quiet, "/u", module});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput + run.standardError, "");
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)") << "/u unregistered";
    run = Tool({quiet, VELMORA_FIXTURE_FAILING});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(Contains(run.standardError, "failed: E_OUTOFMEMORY (0x8007000E)"))
        << run.standardError;
  }
}

TEST(RegisterTool, RegisteringTwiceSucceedsAndChangesNothing) {
  const ProgramResult first = Tool({VELMORA_MODULE_FILE});
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  EXPECT_TRUE(Contains(first.standardOutput, std::string("Registered ") + VELMORA_MODULE_FILE +
                                                  "\n"))
      << first.standardOutput;
  const std::string classes = DumpTree(HKEY_CLASSES_ROOT, "CLSID");
  const std::string filters = DumpTree(HKEY_CLASSES_ROOT, "FilterMapper");
  const ProgramResult second = Tool({VELMORA_MODULE_FILE});
  EXPECT_EQ(second.exitCode, 0) << second.standardError;
  EXPECT_TRUE(Contains(second.standardOutput,
                       "(it was registered already: nothing changed)"))
      << second.standardOutput;
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), classes);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), filters);
}

// The braced text of the wrapper's class, as the registry keeps it.
constexpr char kWrapperClass[] = "{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}";

TEST(RegisterTool, AModuleWhoseFileIsGoneIsUnregisteredByItsPath) {
  TemporaryFolder folder;
  const std::string module = folder / "velmora_pcm_wrapper.so";
  WriteFileBytes(module, ReadFileBytes(VELMORA_MODULE_FILE));
  constexpr CLSID kOther = MakeGuid("3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F");
  RegisterServer(kOther, "/opt/other.so");  // served by another module: stays
  ASSERT_EQ(Tool({module}).exitCode, 0);
  ASSERT_EQ(unlink(module.c_str()), 0);

  // By the path the user gives, relative or not: the folder is still there to resolve it.
  const ProgramResult run = Tool({"-u", folder / "./velmora_pcm_wrapper.so"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput,
            std::string("Removed the class ") + kWrapperClass +
                " \"Velmora PCM Wrapper\" and 1 filter mapper entry\nUnregistered " + module +
                " (the file is gone)\n");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kWrapperClass), "(missing)");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT,
                        "CLSID\\{3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F}\\InprocServer32", ""),
            "/opt/other.so");

  // Nothing left that names it: refused, as a file that cannot be read is.
  const ProgramResult again = Tool({"-u", module});
  EXPECT_EQ(again.exitCode, 3);
  EXPECT_EQ(again.standardError,
            "velmora-register: cannot read " + module +
                ": No such file or directory, and no class in the registry names it; nothing "
                "was changed\n");
}

TEST(RegisterTool, AClassIsUnregisteredByItsIdentifierWithoutItsModule) {
  ASSERT_EQ(Tool({VELMORA_MODULE_FILE}).exitCode, 0);
  // Braces and case as the user likes.
  const ProgramResult run = Tool({"/u", "--class", "5a3e9c71-0b4d-4f26-9e18-73c2d4a6b0e5"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, std::string("Removed the class ") + kWrapperClass +
                                    " \"Velmora PCM Wrapper\" and 1 filter mapper entry\n"
                                    "Unregistered the class " + kWrapperClass + "\n");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kWrapperClass), "(missing)");

  const ProgramResult again = Tool({"-u", "--class", kWrapperClass});
  EXPECT_EQ(again.exitCode, 3);
  EXPECT_EQ(again.standardError, std::string("velmora-register: the class ") + kWrapperClass +
                                     " is not registered; nothing was changed\n");
  const ProgramResult wrong = Tool({"-u", "--class", "not-a-class"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(Contains(wrong.standardError, "not a class identifier: not-a-class"));
}

constexpr CLSID kListedClass = MakeGuid("2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54");
// Serves as the connected filter, as the subtype of the output pin and as the category of the
// second filter. The listing has no name for it, so it must appear as a bare GUID in all three
// places.
constexpr CLSID kConnected = MakeGuid("8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60");

TEST(RegisterTool, ListsClassesAndTheMappersFilters) {
  RegisterServer(kListedClass, "/opt/listed.so");
  RegisterServer(kConnected, VELMORA_MODULE_FILE);
  WCHAR renderer[] = u"Renderer";
  WCHAR outputs[] = u"Outputs";
  const REGPINTYPES inputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
  const REGPINTYPES outputTypes[] = {{&MEDIATYPE_Stream, &kConnected}};
  const REGFILTERPINS pins[] = {
      {renderer, TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, inputTypes},
      {outputs, FALSE, TRUE, TRUE, TRUE, &kConnected, u"In", 1, outputTypes},
  };
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = 0x123456;
  record.cPins = 2;
  record.rgPins = pins;
  {
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, mapper.put_void()),
              S_OK);
    ASSERT_EQ(mapper->RegisterFilter(kListedClass, u"Listed", nullptr, nullptr, nullptr, &record),
              S_OK);
    record.dwMerit = MERIT_NORMAL;
    record.cPins = 0;
    ASSERT_EQ(mapper->RegisterFilter(kListedClass, u"Second", nullptr, &kConnected, u"Named",
                                     &record),
              S_OK);
  }
  const ProgramResult run = Tool({"--list"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput,
            "Classes (HKEY_CLASSES_ROOT\\CLSID):\n"
            "  {2B8F4C61-7A3D-4E95-B1C0-6D2E9F8A7B54} \"\"\n"
            "    module: /opt/listed.so\n"
            "    module file: missing\n"
            "    threading model: \n"
            "  {8E1D3F5A-2C4B-4D6E-9F0A-1B2C3D4E5F60} \"\"\n"
            "    module: " VELMORA_MODULE_FILE "\n"
            "    module file: exists\n"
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

// Links and their targets gone, and a registration that named the module through a link in
// its folder: the class is found by what the user gives.
struct LinkedModule {
  const char* name;
  // Arranges the folder, registers the class by the path the registry is to name, and returns
  // the path the user gives to -u.
  std::string (*arrange)(const TemporaryFolder& folder);
};

void PrintTo(const LinkedModule& row, std::ostream* out) { *out << row.name; }

constexpr CLSID kLinkedClass = MakeGuid("6E7F8091-A2B3-4C4D-9E5F-60718293A4B5");
constexpr char kLinkedClassText[] = "{6E7F8091-A2B3-4C4D-9E5F-60718293A4B5}";

const LinkedModule kLinkedModules[] = {
    // The registration named the file the link led to; the file is gone, the link stays.
    {"ADanglingLinkToTheRegisteredFile",
     [](const TemporaryFolder& folder) {
       RegisterServer(kLinkedClass, folder / "real/module.so");
       EXPECT_EQ(mkdir((folder / "real").c_str(), 0700), 0);
       EXPECT_EQ(symlink("real/module.so", (folder / "link.so").c_str()), 0);
       return folder / "link.so";
     }},
    // Two links in a chain, the second relative to the first's folder.
    {"AChainOfLinks",
     [](const TemporaryFolder& folder) {
       RegisterServer(kLinkedClass, folder / "real/module.so");
       EXPECT_EQ(mkdir((folder / "real").c_str(), 0700), 0);
       EXPECT_EQ(symlink("module.so", (folder / "real/second.so").c_str()), 0);
       EXPECT_EQ(symlink((folder / "real/second.so").c_str(), (folder / "first.so").c_str()), 0);
       return folder / "first.so";
     }},
    // A registration that named the module through the folder's link, as written: the file is
    // gone, the folder and its link stay.
    {"ThePathAsWrittenThroughAFolderLink",
     [](const TemporaryFolder& folder) {
       RegisterServer(kLinkedClass, folder / "alias/module.so");
       EXPECT_EQ(mkdir((folder / "real").c_str(), 0700), 0);
       EXPECT_EQ(symlink("real", (folder / "alias").c_str()), 0);
       return folder / "alias/./module.so";
     }},
};

class LinkedModuleTest : public testing::TestWithParam<LinkedModule> {};

TEST_P(LinkedModuleTest, IsUnregisteredByTheNameTheUserGives) {
  TemporaryFolder folder;
  const std::string given = GetParam().arrange(folder);
  const ProgramResult run = Tool({"-u", given});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Contains(run.standardOutput, std::string("Removed the class ") + kLinkedClassText))
      << run.standardOutput;
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kLinkedClassText), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedModuleTest, testing::ValuesIn(kLinkedModules),
                         [](const auto& info) { return std::string(info.param.name); });

// Every look-up of what to unregister, and the listing, on a registry that cannot be read:
// exit 5 as the help says, the error and nothing else.
TEST(RegisterTool, ARegistryThatCannotBeReadStopsEveryLookUpWithFiveAndOnlyTheError) {
  TemporaryFolder folder;
  const std::string damaged = folder / "damaged.db";
  WriteFileBytes(damaged, std::string(4096, 'x'));
  const std::vector<std::vector<std::string>> kLookUps = {
      {"--list"},
      {"-u", "--class", kWrapperClass},
      {"-u", folder / "gone.so"},
  };
  for (const std::vector<std::string>& arguments : kLookUps) {
    const ProgramResult run = Tool(arguments, {"VELMORA_REGISTRY=" + damaged});
    EXPECT_EQ(run.exitCode, 5) << arguments[0] << " " << arguments.back();
    EXPECT_EQ(run.standardOutput, "") << arguments[0] << " " << arguments.back();
    EXPECT_EQ(run.standardError,
              "velmora-register: cannot read the registry " + damaged +
                  ": HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)\n")
        << arguments[0] << " " << arguments.back();
  }
  EXPECT_EQ(ReadFileBytes(damaged), std::string(4096, 'x'));
}

TEST(RegisterTool, ADamagedRegistryCannotBeListed) {
  TemporaryFolder folder;
  const std::string damaged = folder / "damaged.db";
  WriteFileBytes(damaged, std::string(4096, 'x'));
  const ProgramResult run = Tool({"--list"}, {"VELMORA_REGISTRY=" + damaged});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.standardError,
            "velmora-register: cannot read the registry " + damaged +
                ": HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)\n");
  EXPECT_EQ(ReadFileBytes(damaged), std::string(4096, 'x'));
}

TEST(RegisterTool, ARegistryDamagedAnywhereIsNotWrittenByARegistration) {
  TemporaryFolder folder;
  const std::string path = folder / "registry.db";
  ASSERT_NO_FATAL_FAILURE(WriteRegistryDamagedInTheMiddle(path));
  const std::string bytes = ReadFileBytes(path);
  const std::string log = ReadFileBytes(path + "-wal");

  const ProgramResult run = Tool({VELMORA_MODULE_FILE}, {"VELMORA_REGISTRY=" + path});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.standardError, "failed: HRESULT_FROM_WIN32(ERROR_BADDB)"))
      << run.standardError;
  EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the damaged registry was written";
  EXPECT_TRUE(ReadFileBytes(path + "-wal") == log) << "its log was written";
}

}  // namespace
