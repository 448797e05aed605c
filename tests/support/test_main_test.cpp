// The test main's temporary folder: a run of a test program leaves nothing behind in the
// temporary directory, also when its tests start processes that run the test main again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/program_run.h"

namespace {

// Run only by the test below, in a run of this program of its own. A death test's child runs
// the whole program again, the test main included, and ends with _exit.
TEST(TestMainDeathTest, DISABLED_EndsInAChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
}

// That run under a temporary directory of its own, as the first process of a run (no folder
// handed down): whatever it or its death test's child leaves there shows.
TEST(TestMain, ARunWithADeathTestLeavesNothingInTheTemporaryDirectory) {
  const char* tmp = std::getenv("TMPDIR");
  std::string own = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-run-tmp-XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  const ProgramResult run = RunProgram(
      {"/proc/self/exe", "--gtest_also_run_disabled_tests",
       "--gtest_filter=TestMainDeathTest.DISABLED_EndsInAChild"},
      {"TMPDIR=" + own, "VELMORA_TESTS_FOLDER="});
  EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos)
      << run.standardOutput;
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(own, error)) << own;
  EXPECT_FALSE(error) << error.message();
  std::filesystem::remove_all(own, error);
}

}  // namespace
