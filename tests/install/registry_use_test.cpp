// The registry as the programs meet it, run as a user runs them (in folders and homes of their
// own, as nobody where the test is root): reading it, by --list or a conversion, makes nothing
// when it is missing; one that cannot be read, or is damaged, is no reason for a conversion to
// fail while the module lies beside the program, and is the reason when no module is there; a
// registry that another process holds locked (a real second process in a write transaction)
// keeps readers waiting not at all and a writer until Ctrl-C, SIGTERM or --timeout ends the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/install/user_run.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

// A folder for one test: the input tone, a home and a working folder that the unprivileged
// runs may use.
class ProgramFolders {
 public:
  ProgramFolders() {
    EXPECT_EQ(chmod(root.path().c_str(), 0755), 0);
    for (const char* folder : {"home", "work"}) {
      EXPECT_EQ(mkdir((root / folder).c_str(), 0755), 0);
      GiveToUser(root / folder);
    }
    input = root / "in.wav";
    const ProgramResult tone = RunProgram({VELMORA_TONE_PROGRAM, "--seconds", "0.1", input});
    EXPECT_EQ(tone.exitCode, 0) << tone.standardError;
    EXPECT_EQ(chmod(input.c_str(), 0644), 0);
  }
  // The registry folder of the home, made as the registry makes it.
  std::string RegistryFolder() {
    const std::string folder = root / "home/.local/share/velmora";
    for (const char* part : {"home/.local", "home/.local/share", "home/.local/share/velmora"}) {
      mkdir((root / part).c_str(), 0700);
      GiveToUser(root / part);
    }
    return folder;
  }
  UserSetting User(bool unprivileged = false) const {
    return UserSetting{root / "work", root / "home", {}, unprivileged};
  }
  ProgramResult Convert(const UserSetting& user, const std::string& output,
                        std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments{VELMORA_CONVERT_PROGRAM, "--verbose"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), {input, output});
    return RunAsUser(user, arguments);
  }
  bool Converted(const std::string& output) const {
    return ReadFileBytes(root / ("work/" + output)) == SwappedSamples(ReadFileBytes(input));
  }

  TemporaryFolder root;
  std::string input;
};

TEST(RegistryUse, ListingAndConvertingWithoutARegistryMakeNothing) {
  ProgramFolders folders;
  struct Case {
    const char* what;
    std::vector<std::string> environment;
  };
  const Case kCases[] = {
      {"the default registry, in the home", {}},
      {"VELMORA_REGISTRY in folders that are not there",
       {"VELMORA_REGISTRY=" + (folders.root / "home/missing/dir/registry.db")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    UserSetting user = folders.User();
    user.environment = c.environment;
    const std::string before = FolderListing(folders.root / "home");
    ProgramResult run = RunAsUser(user, {VELMORA_REGISTER_TOOL, "--list"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput,
              "Classes (HKEY_CLASSES_ROOT\\CLSID):\n  (none)\n"
              "Filters (HKEY_CLASSES_ROOT\\FilterMapper):\n  (none)\n");
    EXPECT_EQ(FolderListing(folders.root / "home"), before);
    run = folders.Convert(user, "out.raw");
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_TRUE(folders.Converted("out.raw"));
    EXPECT_FALSE(Contains(run.standardError, "warning")) << run.standardError;
    EXPECT_EQ(FolderListing(folders.root / "home"), before);
  }
}

// How each registry is made hard to read for the unprivileged user, and what the converter
// says with the module beside it (verbose) and without.
struct Unreadable {
  const char* what;
  void (*arrange)(const std::string& folder);  // the registry's folder
  bool warns;                                  // one warning, with the module beside
  const char* besideSays;                      // in what it says with the module beside
  int aloneExits;                              // the exit code without a module beside
  const char* aloneSays;                       // in what it says then
};

void PrintTo(const Unreadable& c, std::ostream* out) { *out << c.what; }

// A registry in the folder that the test (not the unprivileged user) writes through the
// stand-in, with the wrapper's class registered to the build's module, or another class.
void WriteRegistry(const std::string& folder, bool registerWrapper) {
  const std::string path = folder + "/registry.db";
  StandinTestUseRegistryFile(path.c_str());
  if (registerWrapper) {
    RegisterServer(kWrapper, VELMORA_MODULE_FILE);
  } else {
    RegisterServer(MakeGuid("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"), "/opt/other.so");
  }
  StandinTestUseRegistryFile(nullptr);
}

constexpr char kNoModule[] = "and no velmora_pcm_wrapper.so lies beside the program";

const Unreadable kUnreadable[] = {
    {"a registry folder that cannot be written, no registry in it",
     [](const std::string& folder) { chmod(folder.c_str(), 0555); }, false,
     "not registered: filters made by the class factory of", 6,
     "the PCM wrapper is not registered and no"},
    // Its log files are the owner's and cannot be written either: read all the same.
    {"a registry folder that cannot be written, the class registered in it by its owner",
     [](const std::string& folder) {
       WriteRegistry(folder, true);
       for (const char* file : {"/registry.db", "/registry.db-wal", "/registry.db-shm"}) {
         chmod((folder + file).c_str(), 0644);
         if (RunsAsAnotherUser()) chown((folder + file).c_str(), 0, 0);
       }
       chmod(folder.c_str(), 0555);
     },
     false, "registered: filters made by class through COM activation", 0,
     "registered: filters made by class through COM activation"},
    {"a registry folder that cannot be entered",
     [](const std::string& folder) {
       WriteRegistry(folder, false);
       chmod(folder.c_str(), 0);
     },
     true, "cannot read the registry ", 6, kNoModule},
    {"a registry file that cannot be read",
     [](const std::string& folder) {
       WriteRegistry(folder, false);
       chmod((folder + "/registry.db").c_str(), 0);
     },
     true, "cannot read the registry ", 6, kNoModule},
    {"a damaged registry",
     [](const std::string& folder) {
       WriteFileBytes(folder + "/registry.db", std::string(8192, 'x'));
       GiveToUser(folder + "/registry.db");
     },
     true, "HRESULT_FROM_WIN32(ERROR_BADDB)", 6, kNoModule},
};

class UnreadableRegistry : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableRegistry, IsNoReasonToFailWithTheModuleBesideTheProgram) {
  ProgramFolders folders;
  const std::string registry = folders.RegistryFolder();
  GetParam().arrange(registry);
  const std::string before = FolderListing(folders.root / "home");
  const std::string bytes = ReadFileBytes(registry + "/registry.db");

  const ProgramResult run = folders.Convert(folders.User(true), "out.raw");
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(folders.Converted("out.raw"));
  EXPECT_TRUE(Contains(run.standardError, GetParam().besideSays)) << run.standardError;
  if (GetParam().warns) {
    EXPECT_EQ(Count(run.standardError, "warning: "), 1u) << run.standardError;
    EXPECT_TRUE(Contains(run.standardError, "going on without it: filters made by the class "
                                            "factory of"))
        << run.standardError;
  } else {
    EXPECT_FALSE(Contains(run.standardError, "warning")) << run.standardError;
  }
  chmod(registry.c_str(), 0700);
  EXPECT_EQ(FolderListing(folders.root / "home"), before);
  EXPECT_TRUE(ReadFileBytes(registry + "/registry.db") == bytes);
}

// Without a module beside the program (a copy of the converter in a folder of its own, which
// finds the stand-in by the build's run path) the same registry decides: exit 6 stays for no
// module anywhere.
TEST_P(UnreadableRegistry, DecidesWithoutAModuleBesideTheProgram) {
  ProgramFolders folders;
  const std::string registry = folders.RegistryFolder();
  GetParam().arrange(registry);
  const std::string copy = folders.root / "work/velmora-convert";
  WriteFileBytes(copy, ReadFileBytes(VELMORA_CONVERT_PROGRAM));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const ProgramResult run =
      RunAsUser(folders.User(true), {copy, "--verbose", folders.input, "out.raw"});
  EXPECT_EQ(run.exitCode, GetParam().aloneExits) << run.standardError;
  EXPECT_TRUE(Contains(run.standardError, GetParam().aloneSays)) << run.standardError;
  chmod(registry.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Registries, UnreadableRegistry, testing::ValuesIn(kUnreadable));

// --- A registry that another process holds locked ---------------------------------------------

// A program whose standard error the test reads as it comes.
class WatchedProgram {
 public:
  WatchedProgram(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
    int pipe[2];
    EXPECT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    RunningProgram::Options options;
    options.environment = environment;
    options.standardError = pipe[1];
    program_ = std::make_unique<RunningProgram>(arguments, options);
    close(pipe[1]);
    read_ = pipe[0];
  }
  ~WatchedProgram() { close(read_); }

  // Reads standard error until it holds `part`; false if the program ends (or 20 s pass) first.
  bool WaitToSay(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Contains(said_, part) && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{read_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char block[512];
      const ssize_t n = read(read_, block, sizeof(block));
      if (n <= 0) return false;
      said_.append(block, static_cast<std::size_t>(n));
    }
    return Contains(said_, part);
  }
  RunningProgram& program() { return *program_; }
  const std::string& said() const { return said_; }

 private:
  std::unique_ptr<RunningProgram> program_;
  int read_ = -1;
  std::string said_;
};

// Well past what a prompt end takes, well short of the registry's own 30 s.
constexpr std::chrono::seconds kPrompt{5};

TEST(LockedRegistry, ReadersDoNotWaitAndAWriterWaitsUntilASignalEndsItAtOnce) {
  ProgramFolders folders;
  const std::string path = std::getenv("VELMORA_REGISTRY");
  RegisterServer(kWrapper, VELMORA_MODULE_FILE);
  StandinTestUseRegistryFile(nullptr);
  const std::string before = DumpTree(HKEY_CLASSES_ROOT, "CLSID");
  StandinTestUseRegistryFile(nullptr);
  // Exclusively, as a rollback journal's reader could not read beside.
  RegistryHolder holder(VELMORA_REGISTRY_WRITER, path, RegistryHolder::kExclusive);
  ASSERT_TRUE(holder.Holding());

  {
    RunningProgram list({VELMORA_REGISTER_TOOL, "--list"}, {});
    EXPECT_TRUE(list.WaitForEnd(kPrompt)) << "--list waited for the writer";
    EXPECT_EQ(list.Finish().exitCode, 0);
    RunningProgram convert({VELMORA_CONVERT_PROGRAM, folders.input, folders.root / "work/out.raw"},
                           {});
    EXPECT_TRUE(convert.WaitForEnd(kPrompt)) << "a conversion waited for the writer";
    EXPECT_EQ(convert.Finish().exitCode, 0);
  }

  struct Case {
    int signal;
    int exitCode;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    WatchedProgram writer({VELMORA_REGISTER_TOOL, VELMORA_MODULE_FILE});
    ASSERT_TRUE(writer.WaitToSay("waiting for the registry, locked by another process"))
        << writer.said();
    ASSERT_TRUE(writer.program().SignalToEnd(c.signal));
    EXPECT_TRUE(writer.program().WaitForEnd(kPrompt)) << "the signal did not end the wait";
    EXPECT_EQ(writer.program().Finish().exitCode, c.exitCode);
  }
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "CLSID"), before) << "the interrupted writer wrote";
}

// A reader waits only where the file is in the rollback journal's mode (a file an older writer
// left) and another program holds it exclusively: the converter's --timeout and Ctrl-C bound
// that wait, and with the module beside it the conversion goes on.
TEST(LockedRegistry, TheConvertersTimeOutAndCtrlCEndAReadersWait) {
  ProgramFolders folders;
  const std::string path = std::getenv("VELMORA_REGISTRY");
  RegisterServer(MakeGuid("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"), "/opt/other.so");
  StandinTestUseRegistryFile(nullptr);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  RegistryHolder holder(VELMORA_REGISTRY_WRITER, path, RegistryHolder::kExclusive);
  ASSERT_TRUE(holder.Holding());

  RunningProgram bounded(
      {VELMORA_CONVERT_PROGRAM, "--timeout", "0.3", folders.input, folders.root / "work/a.raw"},
      {});
  EXPECT_TRUE(bounded.WaitForEnd(kPrompt)) << "--timeout did not bound the wait";
  const ProgramResult done = bounded.Finish();
  EXPECT_EQ(done.exitCode, 0) << done.standardError;

  WatchedProgram interrupted({VELMORA_CONVERT_PROGRAM, folders.input, folders.root / "work/b.raw"});
  ASSERT_TRUE(interrupted.WaitToSay("waiting for the registry, locked by another process"))
      << interrupted.said();
  ASSERT_TRUE(interrupted.program().SignalToEnd(SIGINT));
  EXPECT_TRUE(interrupted.program().WaitForEnd(kPrompt)) << "Ctrl-C did not end the wait";
  EXPECT_EQ(interrupted.program().Finish().exitCode, 130);
  EXPECT_FALSE(FileExists(folders.root / "work/b.raw"));
}

}  // namespace
