// The module file registered and unregistered by velmora-register in a second process (the
// keys and mapper entry it leaves, read here), and module paths that registration refuses
// before it writes anything: one too long for the platform's path buffer, one that is not text
// in the ANSI code page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "platform/registry.h"
#include "tests/server/registration_expectations.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

// Resolves symbolic links, because the tool prints and registers the resolved path and the tests
// compare text exactly. If realpath fails, the path comes back as given.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// Puts the tool's own path first and the arguments after it, then hands back the child's exit code
// and both output streams.
ProgramResult Tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{VELMORA_REGISTER_TOOL};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command);
}

std::string ClassTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey); }
std::string MapperTree() { return DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry); }

TEST(ModuleFile, TheToolRegistersAndUnregistersIt) {
  const std::string module = RealPath(VELMORA_MODULE_FILE);
  ProgramResult run = Tool({module});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  // A success prints two lines, the call's result and then the tool's summary; the failure case
  // further down expects the first line alone.
  EXPECT_EQ(run.standardOutput, "DllRegisterServer in " + module + ": S_OK (0x00000000)\n"
                                "Registered " + module + "\n");
  EXPECT_EQ(ClassTree(), ExpectedClassTree(module));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);

  run = Tool({"--list"});
  EXPECT_EQ(run.exitCode, 0);
  // Searched for as a substring, so whatever else the list prints does not matter.
  EXPECT_NE(run.standardOutput.find("  {5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5} \"Velmora PCM "
                                    "Wrapper\"\n    module: " + module + "\n"),
            std::string::npos)
      << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("    merit: 0x00200000 (MERIT_DO_NOT_USE)\n"
                                    "    pin \"Input\": input, connects to pin \"Output\"\n"),
            std::string::npos)
      << run.standardOutput;

  run = Tool({"-u", module});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "DllUnregisterServer in " + module + ": S_OK (0x00000000)\n"
                                "Unregistered " + module + "\n");
  EXPECT_EQ(ClassTree(), "(missing)");
  // Asks for the top key rather than the wrapper's entry, so an empty category key left behind
  // would fail here too.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
}

TEST(ModuleFile, ARegistryThatCannotBeWrittenIsReportedByTheTool) {
  TemporaryFolder folder;
  const std::string damaged = folder / "damaged.db";
  WriteFileBytes(damaged, std::string(4096, 'x'));
  // The variable points this child at the damaged file. The code expected below is 0x80070000 with
  // ERROR_BADDB, 1009 or 0x3F1, in its low half.
  const ProgramResult run =
      RunProgram({VELMORA_REGISTER_TOOL, VELMORA_MODULE_FILE}, {"VELMORA_REGISTRY=" + damaged});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardOutput.find(": HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)\n"),
            std::string::npos)
      << run.standardOutput;
  // The file must keep its bytes: a failed registration neither repairs nor replaces it.
  EXPECT_EQ(ReadFileBytes(damaged), std::string(4096, 'x'));
}

// A copy of the module at a path of exactly `length` characters under `folder`.
std::string ModuleCopyOfPathLength(const TemporaryFolder& folder, std::size_t length) {
  const std::string file = "/velmora_pcm_wrapper.so";
  std::string path = RealPath(folder.path());
  // Leaves room for at least one more folder, a slash and a letter. EXPECT rather than ASSERT,
  // which cannot be used in a function that returns a value.
  EXPECT_LT(path.size() + file.size() + 2, length);
  while (path.size() + file.size() < length) {
    // With a resolved folder of 20 characters, the 23 of the file name and a length of 259, the
    // first pass has room for 215 and adds 200, the second adds 14: 20 + 201 + 15 + 23 = 259. The
    // cap keeps each name under the file system's usual limit of 255.
    const std::size_t room = length - path.size() - file.size() - 1;  // after the "/"
    path += "/" + std::string(room > 200 ? 200 : room, 'd');
    // Made on each pass, since mkdir creates one level only.
    mkdir(path.c_str(), 0700);
  }
  path += file;
  WriteFileBytes(path, ReadFileBytes(VELMORA_MODULE_FILE));
  EXPECT_EQ(path.size(), length);
  return path;
}

// A registration of the module at `module` refused with `code`, having written nothing; nor
// does unregistering from there remove what the module's proper copy registered.
void ExpectRefusedWritingNothing(const ProgramResult& run, const std::string& module,
                                 const std::string& code) {
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.standardOutput, "DllRegisterServer in " + module + ": " + code + "\n");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
  ASSERT_EQ(Tool({VELMORA_MODULE_FILE}).exitCode, 0);
  const ProgramResult unregistering = Tool({"-u", module});
  EXPECT_EQ(unregistering.exitCode, 1);
  EXPECT_EQ(ClassTree(), ExpectedClassTree(RealPath(VELMORA_MODULE_FILE)));
  EXPECT_EQ(MapperTree(), kExpectedMapperTree);
}

struct PathCase {
  const char* name;
  std::size_t length;
  bool fits;  // within the platform's path buffer of 260 characters with its terminator
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class ModulePaths : public testing::TestWithParam<PathCase> {};

TEST_P(ModulePaths, ALongerPathThanTheBufferHoldsIsRefusedWritingNothing) {
  const PathCase& c = GetParam();
  TemporaryFolder folder;
  const std::string module = ModuleCopyOfPathLength(folder, c.length);
  const ProgramResult run = Tool({module});
  if (c.fits) {
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
    EXPECT_EQ(ClassTree(), ExpectedClassTree(module));
    EXPECT_EQ(Tool({"-u", module}).exitCode, 0);
    return;
  }
  ExpectRefusedWritingNothing(run, module,
                              "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) (0x8007007A)");
}

// 259 characters and the terminator fill the 260 exactly; 260 characters would need 261.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ModulePaths,
    testing::Values(PathCase{"LongestThatFits", 259, true},
                    PathCase{"OneTooLong", 260, false},
                    PathCase{"FarTooLong", 400, false}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// A folder named in Latin-1 ("caf\xE9"), not UTF-8, the stand-in's ANSI code page: the path
// cannot be written into the registry as it is, so registration refuses it, writing nothing,
// and unregistering from there takes nothing away either.
TEST(ModuleFile, APathThatIsNoTextInTheAnsiCodePageIsRefusedWritingNothing) {
  TemporaryFolder folder;
  const std::string latin1 = RealPath(folder.path()) + "/caf\xE9";
  ASSERT_EQ(mkdir(latin1.c_str(), 0700), 0);
  const std::string module = latin1 + "/velmora_pcm_wrapper.so";
  WriteFileBytes(module, ReadFileBytes(VELMORA_MODULE_FILE));
  ExpectRefusedWritingNothing(Tool({module}), module,
                              "HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) (0x80070459)");
}

}  // namespace
