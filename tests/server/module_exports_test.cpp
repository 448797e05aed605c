// The module file's dynamic symbol table, as nm shows it: the four functions of an in-process
// server and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/program_run.h"

namespace {

TEST(ModuleFile, ExportsTheFourFunctionsAndNothingElse) {
  const ProgramResult run = RunProgram({"/usr/bin/nm", "-D", "--defined-only", VELMORA_MODULE_FILE});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  std::set<std::string> names;
  std::istringstream lines(run.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"}))
      << run.standardOutput;
}

}  // namespace
