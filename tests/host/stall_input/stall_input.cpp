// Preloaded into velmora-convert by the converter tests (LD_PRELOAD), to hold a conversion in
// the middle of its stream, so that a signal or a time-out meets it exactly there and not by
// luck of timing.
//
// It watches the reads of one file, VELMORA_STALL_INPUT (the path exactly as the program opens
// it). Once VELMORA_STALL_AFTER bytes of it have been asked for, the next read of it creates the
// file VELMORA_STALL_MARK, which the test waits for, and blocks. It is let go when the process
// removes a temporary output ("....part"), which the file writer does only when its graph is
// stopped before the end of the stream; the read then goes on as asked. Nothing else changes:
// every call is passed to the next definition (the C library's, or a sanitizer's).
//
// It also holds a conversion just after its output is complete: once the process renames a
// file onto VELMORA_STALL_RENAMED, the rename creates VELMORA_STALL_MARK and waits until the
// file VELMORA_STALL_RELEASE exists, which the test makes once the signal it sent has been
// delivered, so that the signal meets a complete output before the conversion has seen its end.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> watched{-1};
std::atomic<long long> asked{0};

std::mutex lock;
std::condition_variable letGo;
bool released = false;  // guarded by lock
bool marked = false;    // guarded by lock

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);

void WatchIfNamed(const char* path, int fd) {
  const char* input = std::getenv("VELMORA_STALL_INPUT");
  if (fd >= 0 && path && input && std::strcmp(path, input) == 0) watched = fd;
}

int OpenWith(OpenFunction next, const char* path, int flags, mode_t mode) {
  const int fd = next(path, flags, mode);
  WatchIfNamed(path, fd);
  return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, int))
             : 0;
}

void HoldIfDue(int fd, size_t count) {
  if (fd < 0 || fd != watched.load()) return;
  const char* after = std::getenv("VELMORA_STALL_AFTER");
  const long long before = asked.fetch_add(static_cast<long long>(count));
  if (!after || before < std::atoll(after)) return;
  std::unique_lock<std::mutex> hold(lock);
  if (released) return;
  if (!marked) {
    marked = true;
    if (const char* mark = std::getenv("VELMORA_STALL_MARK")) {
      static const auto next = Next<OpenFunction>("open");
      const int made = next(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (made >= 0) close(made);
    }
  }
  letGo.wait(hold, [] { return released; });
}

void ReleaseIfPart(const char* path) {
  const std::size_t length = path ? std::strlen(path) : 0;
  if (length < 5 || std::strcmp(path + length - 5, ".part") != 0) return;
  std::lock_guard<std::mutex> hold(lock);
  released = true;
  letGo.notify_all();
}

void HoldAfterRename(const char* to) {
  const char* watchedTarget = std::getenv("VELMORA_STALL_RENAMED");
  if (!watchedTarget || !to || std::strcmp(watchedTarget, to) != 0) return;
  if (const char* mark = std::getenv("VELMORA_STALL_MARK")) {
    static const auto next = Next<OpenFunction>("open");
    const int made = next(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
  }
  // A minute at most: a test that never lets go fails on its own.
  const char* release = std::getenv("VELMORA_STALL_RELEASE");
  for (int waited = 0; release && access(release, F_OK) != 0 && waited < 60'000; ++waited) {
    const timespec millisecond{0, 1'000'000};
    nanosleep(&millisecond, nullptr);
  }
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const int result = next(from, to);
  if (result == 0) HoldAfterRename(to);
  return result;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto next = Next<OpenFunction>("open");
  return OpenWith(next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto next = Next<OpenFunction>("open64");
  return OpenWith(next, path, flags, mode);
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  int expected = fd;
  watched.compare_exchange_strong(expected, -1);
  return next(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  HoldIfDue(fd, count);
  return next(fd, buffer, count);
}

int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  const int result = next(path);
  ReleaseIfPart(path);
  return result;
}

}  // extern "C"
