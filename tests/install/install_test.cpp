// The installed tree, as a user gets it: `cmake --install` of this build into a temporary
// prefix, the tree then moved elsewhere (nothing in it may name where it was made), and the
// programs run from another folder with a home of their own while the build tree is out of
// their sight: in a mount namespace of their own an empty file system covers it, so the
// build's module, stand-in and programs are gone for them (where the system allows no such
// namespace, the dynamic loader's record of every library it opens is the proof alone). The
// build tree is left as it was: the install's manifest that `cmake --install` writes into it is
// put back.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/install/user_run.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/program_run.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Puts the build tree's install manifest back as it was when it goes.
class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)), existed_(FileExists(path_)) {
    if (existed_) bytes_ = ReadFileBytes(path_);
  }
  ~KeptFile() {
    if (existed_) {
      WriteFileBytes(path_, bytes_);
    } else {
      std::remove(path_.c_str());
    }
  }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

 private:
  std::string path_;
  bool existed_;
  std::string bytes_;
};

// Whether this process may make a mount namespace and mount in it (root, or a user namespace).
std::vector<std::string> HidingPrefix() {
  for (const std::vector<std::string>& unshare :
       {std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private"},
        std::vector<std::string>{"/usr/bin/unshare", "-r", "-m", "--propagation", "private"}}) {
    if (!FileExists(unshare[0])) break;
    std::vector<std::string> probe = unshare;
    probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs tmpfs \"$0\"", VELMORA_BUILD_DIR});
    if (RunProgram(probe).exitCode == 0) return unshare;
  }
  return {};
}

// Every library path the dynamic loader's record (LD_DEBUG=files) names.
std::string LoaderRecord(const std::string& folder) {
  std::string record;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return record;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("loader.", 0) == 0) record += ReadFileBytes(folder + "/" + name);
  }
  closedir(dir);
  return record;
}

TEST(InstalledTree, WorksFromAnotherFolderWithoutTheBuildTree) {
  TemporaryFolder root;
  const std::string prefix = root / "prefix";
  const std::string moved = root / "moved";
  {
    KeptFile manifest(std::string(VELMORA_BUILD_DIR) + "/install_manifest.txt");
    const ProgramResult install =
        RunProgram({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitCode, 0) << install.standardOutput << install.standardError;
  }
  for (const char* file :
       {"bin/velmora-convert", "bin/velmora-register", "bin/velmora-tone",
        "lib/velmora/velmora_pcm_wrapper.so", "lib/velmora/libvelmora_standin.so",
        "share/man/man1/velmora-convert.1", "share/man/man1/velmora-register.1",
        "share/man/man1/velmora-tone.1", "share/bash-completion/completions/velmora-convert",
        "share/bash-completion/completions/velmora-register",
        "share/bash-completion/completions/velmora-tone", "share/doc/velmora/README.md"}) {
    EXPECT_TRUE(FileExists(prefix + "/" + file)) << file << " was not installed";
  }
  // Run paths relative to each file, so the tree can move: the programs to the private folder,
  // the module to the stand-in beside it (for any host that loads the module, not only ours,
  // which have the stand-in loaded already).
  struct RunPath {
    const char* file;
    const char* path;
  };
  for (const RunPath& expected :
       {RunPath{"bin/velmora-convert", "$ORIGIN/../lib/velmora"},
        RunPath{"bin/velmora-register", "$ORIGIN/../lib/velmora"},
        RunPath{"lib/velmora/velmora_pcm_wrapper.so", "$ORIGIN"}}) {
    const ProgramResult dynamic =
        RunProgram({"/usr/bin/readelf", "-d", prefix + "/" + expected.file});
    EXPECT_TRUE(Contains(dynamic.standardOutput,
                         std::string("Library runpath: [") + expected.path + "]"))
        << expected.file << ":\n" << dynamic.standardOutput;
  }
  ASSERT_EQ(std::rename(prefix.c_str(), moved.c_str()), 0);

  const std::vector<std::string> hiding = HidingPrefix();
  if (hiding.empty()) {
    std::printf("No mount namespace here: the build tree stays in sight; the loader's record "
                "alone shows that nothing of it is used.\n");
  }
  ASSERT_EQ(mkdir((root / "work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root / "home").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root / "loader").c_str(), 0755), 0);
  UserSetting user{root / "work", root / "home",
                   {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (root / "loader/loader")}};
  const auto Run = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = UserCommand(user, arguments);
    if (!hiding.empty()) {
      std::vector<std::string> hidden = hiding;
      hidden.insert(hidden.end(), {"/bin/sh", "-c", "mount -t tmpfs tmpfs \"$0\" && exec \"$@\"",
                                   VELMORA_BUILD_DIR});
      command.insert(command.begin(), hidden.begin(), hidden.end());
    }
    return RunProgram(command, UserEnvironment(user));
  };
  const std::string installedModule = moved + "/lib/velmora/velmora_pcm_wrapper.so";

  ProgramResult run = Run({moved + "/bin/velmora-tone", "--seconds", "0.1", "in.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  // Not registered: the module beside the installed program.
  run = Run({moved + "/bin/velmora-convert", "--verbose", "in.wav", "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Contains(run.standardError, "the class factory of " + installedModule +
                                              ", the module beside the program"))
      << run.standardError;
  EXPECT_TRUE(ReadFileBytes(root / "work/out.raw") ==
              SwappedSamples(ReadFileBytes(root / "work/in.wav")));
  EXPECT_EQ(FolderListing(root / "home"), "") << "reading the registry made something";

  // Registered with the installed tool, made by class.
  run = Run({moved + "/bin/velmora-register", installedModule});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  run = Run({moved + "/bin/velmora-convert", "--verbose", "in.wav", "out.au"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Contains(run.standardError, "COM activation, from " + installedModule))
      << run.standardError;

  const std::string record = LoaderRecord(root / "loader");
  // The stand-in by the programs' run path, the module by the converter's search.
  const std::string standin = moved + "/bin/../lib/velmora/libvelmora_standin.so";
  EXPECT_TRUE(Contains(record, "calling init: " + standin)) << record;
  EXPECT_TRUE(Contains(record, "calling init: " + installedModule)) << record;
  EXPECT_FALSE(Contains(record, VELMORA_BUILD_DIR)) << "a library of the build tree was used";

  // The completion the tree installed loads in bash.
  run = RunProgram({"/bin/bash", "-c", "source \"$0\" && complete -p velmora-convert",
                    moved + "/share/bash-completion/completions/velmora-convert"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
}

// The build tree's programs, as the README runs them, from a folder holding files named like
// the libraries they need: a run path that named the current folder (an empty entry) would
// have the dynamic loader take these, and the programs would not start (or run what the
// folder holds).
TEST(BuildTree, ProgramsTakeNoLibraryFromTheFolderTheyRunIn) {
  TemporaryFolder root;
  const std::string work = root / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root / "home").c_str(), 0755), 0);
  for (const char* library : {"libstdc++.so.6", "libgcc_s.so.1", "libc.so.6", "libm.so.6",
                              "libsqlite3.so.0", "libvelmora_standin.so"}) {
    WriteFileBytes(work + "/" + library, "not a library\n");
  }
  const UserSetting user{work, root / "home", {}};
  ProgramResult run = RunAsUser(user, {VELMORA_TONE_PROGRAM, "--seconds", "0.1", "in.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  run = RunAsUser(user, {VELMORA_CONVERT_PROGRAM, "in.wav", "out.raw"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(ReadFileBytes(work + "/out.raw") == SwappedSamples(ReadFileBytes(work + "/in.wav")));
  run = RunAsUser(user, {VELMORA_REGISTER_TOOL, "--list"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
}

}  // namespace
