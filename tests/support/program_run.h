// Runs a program of the build in a second process and collects what it wrote, for the tests of
// the command-line programs and of what one process leaves in the registry for another. The
// child gets this process's environment (so VELMORA_REGISTRY, which the shared test main sets
// for each test, leads it to the test's registry) plus the given settings.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;  // 128 + the signal that ended it; -1 if it never started
  std::string standardOutput;
  std::string standardError;
};

// `arguments` starts with the program's path. `environment` holds "NAME=value" settings that
// are added to (or replace those of) this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});
