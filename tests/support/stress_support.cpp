#include "tests/support/stress_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int StressScale() {
  const char* text = std::getenv("VELMORA_STRESS_SCALE");
  if (!text || !*text) return 1;
  char* end = nullptr;
  const long scale = std::strtol(text, &end, 10);
  if (*end != '\0' || scale < 1) return 1;
  return scale > 1'000'000 ? 1'000'000 : static_cast<int>(scale);
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : what_(std::move(what)), thread_([this, limit] { Watch(limit); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  disarmed_.notify_all();
  thread_.join();
}

void Watchdog::Watch(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  if (disarmed_.wait_for(hold, limit, [this] { return done_; })) return;
  std::fprintf(stderr, "\n[ WATCHDOG ] %s did not finish within %lld s; the stacks of every "
               "thread follow\n", what_.c_str(), static_cast<long long>(limit.count()));
  std::fflush(stderr);
  DumpEveryThreadStack();
  std::fprintf(stderr, "[  FAILED  ] %s hung (stopped by its watchdog)\n", what_.c_str());
  std::fflush(stderr);
  // Nothing can unwind the threads that hang; the process ends here, as a failure.
  std::_Exit(3);
}

void DumpEveryThreadStack() {
  const std::string pid = std::to_string(getpid());
  const char* const argv[] = {"gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex",
                              "thread apply all bt", "-p", pid.c_str(), nullptr};
  static const char kNoGdb[] =
      "[ WATCHDOG ] gdb could not be run: no stacks dumped (install gdb to see them)\n";
  // Where the kernel restricts tracing to ancestors, let the child attach to this process.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Only what is safe after fork in a threaded process, until exec.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[0], const_cast<char* const*>(argv));
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kNoGdb, sizeof(kNoGdb) - 1);
    _exit(127);
  }
  if (child < 0) {
    std::fputs(kNoGdb, stderr);
    return;
  }
  // gdb is given a minute; a gdb that hangs too is ended.
  for (int waited = 0; waited < 600; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return;
    usleep(100'000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
