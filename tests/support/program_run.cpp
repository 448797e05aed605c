/*
 * Starts a child process whose output goes to temporary files, and lets a test signal, watch and
 * reap it. A pid_ above 0 means a child that is not yet collected, and the methods that act on the
 * child test it first. Finish reaps the child before it reads the files, so they hold what the
 * child wrote up to its end. The destructor kills and reaps a child that Finish never took.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

// A temporary file that the child writes one of its streams to; removed at the end.
class RunningProgram::Capture {
 public:
  Capture() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-run-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path_ is afterwards the name the
    // destructor removes.
    fd_ = mkstemp(path_.data());
    EXPECT_GE(fd_, 0) << "cannot make a file for a child's output";
  }
  ~Capture() {
    if (fd_ >= 0) close(fd_);
    std::remove(path_.c_str());
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int fd() const { return fd_; }
  std::string Contents() const {
    std::string text;
    char block[4096];
    ssize_t n = 0;
    // The child writes through a duplicate of this descriptor, which shares its file offset, so a
    // plain read would start where the child stopped. pread takes its own offset from 0.
    for (off_t at = 0; (n = pread(fd_, block, sizeof(block), at)) > 0; at += n) {
      text.append(block, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

RunningProgram::RunningProgram(const std::vector<std::string>& arguments, const Options& options)
    : out_(new Capture), err_(new Capture) {
  // Without both files nothing is spawned: pid_ stays -1 and Finish answers the default result.
  if (out_->fd() < 0 || err_->fd() < 0) return;

  std::vector<std::string> settings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string setting(*entry);
    const std::string name = setting.substr(0, setting.find('='));
    bool replaced = false;
    for (const std::string& given : options.environment)
      replaced |= given.rfind(name + "=", 0) == 0;
    if (!replaced) settings.push_back(setting);
  }
  settings.insert(settings.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of settings, which must not change or move until the
  // spawn.
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its standard input meets end of file at once instead of waiting on the
  // test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_->fd(), 1);
  posix_spawn_file_actions_adddup2(
      &actions, options.standardError >= 0 ? options.standardError : err_->fd(), 2);
  // posix_spawn returns the error number itself, and it takes argv[0] as a path, with no search
  // through PATH.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << arguments[0] << ": " << std::strerror(spawned);
  if (spawned != 0) pid_ = -1;
  // The child is not collected before Finish, so its pid names it until then.
  if (pid_ > 0) endFd_ = pidfd_open(pid_, 0);
}

RunningProgram::~RunningProgram() {
  if (endFd_ >= 0) close(endFd_);
  if (pid_ <= 0) return;
  // SIGKILL cannot be caught or ignored, so the blocking waitpid below is not left to the child's
  // goodwill.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool RunningProgram::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_PROGRAM_RUN_UNDER_TSAN 1
#endif
#endif

bool RunningProgram::SignalToEnd(int signal) {
  if (!Signal(signal)) return false;
#if defined(__SANITIZE_THREAD__) || defined(VELMORA_PROGRAM_RUN_UNDER_TSAN)
  // An ended child keeps its pid until it is collected, so a repeated signal cannot reach another
  // process.
  for (int again = 0; again < 60 && !WaitForEnd(std::chrono::seconds(1)); ++again) Signal(signal);
#endif
  return true;
}

bool RunningProgram::WaitForEnd(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  const auto ended = [this] {
    // With WNOHANG, waitid also returns 0 while the child runs; the zeroed si_pid is what tells
    // the two apart.
    siginfo_t info{};
    // WNOWAIT: seen, not collected; Finish collects it with its resource usage.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  };
  if (endFd_ >= 0) {
    pollfd end{endFd_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so it becomes 0, a single look.
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
    // A poll cut short, by a signal for instance, says nothing about the child, so waitid is asked
    // instead.
    if (poll(&end, 1, ms) < 0) return ended();
    return (end.revents & POLLIN) != 0 || ended();
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the deadline, so a limit of 0 still notices a child that has ended.
    if (ended()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long RunningProgram::ResidentKiB() const {
  if (pid_ <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // An ended child (a zombie until Finish) has a status without the line.
  for (std::string line; std::getline(status, line);) {
    // 6 is the length of "VmRSS:"; strtol skips the blanks after it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

ProgramResult RunningProgram::Finish() {
  ProgramResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  struct rusage usage {};
  const pid_t ended = wait4(pid_, &status, 0, &usage);
  // Once reaped, the pid may be given to another process; clearing it keeps Signal and the
  // destructor away from it, and makes a second Finish return the default result.
  pid_ = -1;
  if (endFd_ >= 0) close(endFd_);
  endFd_ = -1;
  if (ended <= 0) return result;
  // An exit with 3 gives 3, an end by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standardOutput = out_->Contents();
  result.standardError = err_->Contents();
  result.maxResidentKiB = usage.ru_maxrss;
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  RunningProgram::Options options;
  options.environment = environment;
  return RunningProgram(arguments, options).Finish();
}
