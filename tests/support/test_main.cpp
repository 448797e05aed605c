// The main of every test binary: runs GoogleTest with a listener that holds each test to
// ending with nothing alive, and clears the stand-in's injected failures after each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

}  // namespace

void AddLeakProbe(const char* what, LeakProbe probe) { Probes().push_back({what, probe}); }

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  AddLeakProbe("task-memory blocks", [] { return StandinTestLiveTaskBlocks(); });
  AddLeakProbe("stand-in objects", [] { return StandinTestLiveObjects(); });
  testing::UnitTest::GetInstance()->listeners().Append(new NothingAliveAfterEachTest);
  return RUN_ALL_TESTS();
}
