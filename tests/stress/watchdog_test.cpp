// The stress tests' watchdog: a hang ends the process as a failure, with the stacks of its
// threads, instead of holding CI up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "tests/support/stress_support.h"

namespace {

TEST(WatchdogDeathTest, AScopeThatNeverEndsFailsWithEveryThreadsStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // gdb names each thread it lists; without gdb the watchdog says that it could not run it.
  EXPECT_EXIT(
      {
        Watchdog watchdog("a scope that never ends", std::chrono::seconds(1));
        std::promise<void> never;
        never.get_future().wait();
      },
      testing::ExitedWithCode(3),
      "a scope that never ends did not finish within 1 s(.|\n)*(Thread [0-9]+|gdb could not be "
      "run)(.|\n)*a scope that never ends hung");
}

TEST(StressScale, IsOneUnlessTheEnvironmentSaysMore) {
  struct Case {
    const char* value;  // null: unset
    int scale;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"100", 100}, {"0", 1}, {"-3", 1}, {"7x", 1}};
  const char* before = std::getenv("VELMORA_STRESS_SCALE");
  const std::string saved = before ? before : "";
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VELMORA_STRESS_SCALE", c.value, 1);
    } else {
      unsetenv("VELMORA_STRESS_SCALE");
    }
    EXPECT_EQ(StressScale(), c.scale) << (c.value ? c.value : "unset");
  }
  if (before) {
    setenv("VELMORA_STRESS_SCALE", saved.c_str(), 1);
  } else {
    unsetenv("VELMORA_STRESS_SCALE");
  }
}

}  // namespace
