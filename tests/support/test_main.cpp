// The main of every test binary: runs GoogleTest with a listener that holds each test to
// ending with nothing alive, and clears the stand-in's injected failures after each test.
// Every test gets a registry of its own, a new file in a temporary folder of the run, so no
// test sees another's keys or the user's registry; VELMORA_REGISTRY names the file, so the
// processes a test starts use it too.
//
// The folder is made by the first test process of a run and named in VELMORA_TESTS_FOLDER. A
// process started under it that runs this main again (a death test's child runs the whole
// program) puts its files there instead of making a folder of its own: it ends with _exit,
// past any clean-up of its own, so only the maker removes the folder, with what is in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "standin/test_control.h"
#include "tests/support/leak_probes.h"

namespace {

struct Probe {
  std::string what;
  LeakProbe count;
  LONG atStart = 0;
};

std::vector<Probe>& Probes() {
  static std::vector<Probe> probes;
  return probes;
}

class NothingAliveAfterEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    for (Probe& probe : Probes()) probe.atStart = probe.count();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    StandinTestClearFailures();
    for (const Probe& probe : Probes()) {
      EXPECT_EQ(probe.count(), probe.atStart) << probe.what << " outstanding after the test";
    }
  }
};

// Appended before NothingAliveAfterEachTest, so that its OnTestEnd (called in reverse order)
// runs after the checks.
class FreshRegistryForEachTest : public testing::EmptyTestEventListener {
 public:
  explicit FreshRegistryForEachTest(std::string folder) : folder_(std::move(folder)) {}
  void OnTestStart(const testing::TestInfo&) override {
    // The process in the name: a death test's child shares the folder with its parent.
    file_ = folder_ + "/test-" + std::to_string(getpid()) + "-" + std::to_string(++tests_) + ".db";
    setenv("VELMORA_REGISTRY", file_.c_str(), 1);
    StandinTestUseRegistryFile(nullptr);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    StandinTestUseRegistryFile(nullptr);  // closes the file
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::remove((file_ + suffix).c_str());
    }
  }

 private:
  const std::string folder_;
  std::string file_;
  int tests_ = 0;
};

constexpr const char* kFolderVariable = "VELMORA_TESTS_FOLDER";

struct RunFolder {
  std::string path;
  bool made = false;  // by this process, which removes it
};

RunFolder TemporaryFolderOfTheRun() {
  const char* inherited = std::getenv(kFolderVariable);
  struct stat info;
  if (inherited && *inherited && stat(inherited, &info) == 0 && S_ISDIR(info.st_mode)) {
    return {inherited, false};
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-tests-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make a temporary folder for the tests' registry");
    std::exit(2);
  }
  setenv(kFolderVariable, pattern.c_str(), 1);
  return {pattern, true};
}

}  // namespace

void AddLeakProbe(const char* what, LeakProbe probe) { Probes().push_back({what, probe}); }

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  AddLeakProbe("task-memory blocks", [] { return StandinTestLiveTaskBlocks(); });
  AddLeakProbe("stand-in objects", [] { return StandinTestLiveObjects(); });
  AddLeakProbe("registry handles", [] { return StandinTestOpenRegistryHandles(); });
  AddLeakProbe("loaded modules", [] { return StandinTestLoadedModules(); });
  const RunFolder folder = TemporaryFolderOfTheRun();
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new FreshRegistryForEachTest(folder.path));
  listeners.Append(new NothingAliveAfterEachTest);
  const int result = RUN_ALL_TESTS();
  if (folder.made) {
    // With the files a death test's child left behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder.path, ignored);
  }
  return result;
}
