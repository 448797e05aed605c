#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// A temporary file that the child writes one of its streams to; removed at the end.
class RunningProgram::Capture {
 public:
  Capture() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-run-XXXXXX";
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
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_->fd(), 1);
  posix_spawn_file_actions_adddup2(
      &actions, options.standardError >= 0 ? options.standardError : err_->fd(), 2);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << arguments[0] << ": " << std::strerror(spawned);
  if (spawned != 0) pid_ = -1;
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool RunningProgram::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

ProgramResult RunningProgram::Finish() {
  ProgramResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  struct rusage usage {};
  const pid_t ended = wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  if (ended <= 0) return result;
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
