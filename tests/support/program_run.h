// Runs a program of the build in a second process and collects what it wrote, for the tests of
// the command-line programs and of what one process leaves in the registry for another. The
// child gets this process's environment (so VELMORA_REGISTRY, which the shared test main sets
// for each test, leads it to the test's registry) plus the given settings.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;  // 128 + the signal that ended it; -1 if it never started
  std::string standardOutput;
  std::string standardError;
  long maxResidentKiB = 0;  // the child's peak resident memory (wait4's ru_maxrss)
};

// `arguments` starts with the program's path. `environment` holds "NAME=value" settings that
// are added to (or replace those of) this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// A program started in a second process and left running, for tests that act on it while it
// runs (send it a signal, read a terminal it writes to); Finish waits for its end. A program
// still running when the object goes is killed and reaped.
class RunningProgram {
 public:
  struct Options {
    std::vector<std::string> environment;  // as for RunProgram
    // A descriptor that becomes the child's standard error (a terminal, say); -1: captured
    // into ProgramResult::standardError.
    int standardError = -1;
  };

  RunningProgram(const std::vector<std::string>& arguments, const Options& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  // Sends the signal to the child; false if it is not running.
  bool Signal(int signal);
  // Waits for the child to end and collects its results.
  ProgramResult Finish();

 private:
  class Capture;
  std::unique_ptr<Capture> out_;
  std::unique_ptr<Capture> err_;
  pid_t pid_ = -1;
};
