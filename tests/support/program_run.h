// Runs a program of the build in a second process and collects what it wrote, for the tests of
// the command-line programs and of what one process leaves in the registry for another. The
// child gets this process's environment (so VELMORA_REGISTRY, which the shared test main sets
// for each test, leads it to the test's registry) plus the given settings.
#pragma once

#include <sys/types.h>

#include <chrono>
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
// runs (send it a signal, read a terminal it writes to, watch its memory); Finish waits for its
// end. A program still running when the object goes is killed and reaped.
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
  // Sends a signal that must end the child. Under ThreadSanitizer, whose runtime runs a
  // program's handlers itself, deferred, and now and then loses a signal that comes as the
  // program starts to wait (about once in a hundred runs under load, never in the other
  // builds), it sends it again each second until the child ends, for at most a minute; the
  // other builds hold the program to the one signal. False if it is not running.
  bool SignalToEnd(int signal);
  // Waits at most `limit` for the child to end; true once it has. The child is left for Finish
  // to collect, so this may be called again and again, as a pause between samples that ends
  // early when the child does.
  bool WaitForEnd(std::chrono::milliseconds limit);
  // The child's resident memory now, in KiB (VmRSS of /proc/<pid>/status); -1 when there is
  // none to read: never started, ended (an ended child keeps no memory) or collected.
  long ResidentKiB() const;
  // Waits for the child to end and collects its results.
  ProgramResult Finish();

 private:
  class Capture;
  std::unique_ptr<Capture> out_;
  std::unique_ptr<Capture> err_;
  pid_t pid_ = -1;
  // Readable once the child has ended (pidfd_open); -1 where the kernel has none, and then
  // WaitForEnd looks for the end every millisecond.
  int endFd_ = -1;
};
