// The main of every test binary: runs GoogleTest with a listener that holds each test to
// ending with nothing alive, and clears the stand-in's injected failures after each test.
// Every test gets a registry of its own, a new file in a temporary folder of the process, so
// no test sees another's keys or the user's registry; VELMORA_REGISTRY names the file, so the
// processes a test starts use it too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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
    file_ = folder_ + "/test-" + std::to_string(++tests_) + ".db";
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

std::string MakeTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-tests-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make a temporary folder for the tests' registry");
    std::exit(2);
  }
  return pattern;
}

}  // namespace

void AddLeakProbe(const char* what, LeakProbe probe) { Probes().push_back({what, probe}); }

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  AddLeakProbe("task-memory blocks", [] { return StandinTestLiveTaskBlocks(); });
  AddLeakProbe("stand-in objects", [] { return StandinTestLiveObjects(); });
  AddLeakProbe("registry handles", [] { return StandinTestOpenRegistryHandles(); });
  AddLeakProbe("loaded modules", [] { return StandinTestLoadedModules(); });
  const std::string folder = MakeTemporaryFolder();
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new FreshRegistryForEachTest(folder));
  listeners.Append(new NothingAliveAfterEachTest);
  const int result = RUN_ALL_TESTS();
  rmdir(folder.c_str());
  return result;
}
