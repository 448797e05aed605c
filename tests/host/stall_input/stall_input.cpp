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
// Renames and removals through a folder's descriptor (renameat, unlinkat) count as well.
//
// And it swaps what an output path leads to at the exact moment a check of it is done, so
// that the converter's answer to a swap is forced, not hoped for:
// - VELMORA_SWAP_LINK names a symbolic link: each time the process reads it (readlink), the
//   link is turned, once the read is done, to the other of VELMORA_SWAP_TARGET_A and _B;
// - VELMORA_SWAP_FROM is renamed onto VELMORA_SWAP_TO, once: when VELMORA_SWAP_WHEN is
//   "part", just after the process creates its first temporary output ("....part"); when it is
//   "open:<path>", just before the process opens <path> for writing; when it is
//   "lstat:<path>", just after the process looks at <path> itself (lstat).
//
// And it tells how the process writes a file: each write() to the file VELMORA_WRITES_TO (by
// its device and inode, through whatever descriptor) appends its length as a line to the file
// VELMORA_WRITES_LOG.
#include <dlfcn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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
using OpenAtFunction = int (*)(int, const char*, int, ...);
using RenameFunction = int (*)(const char*, const char*);

void WatchIfNamed(const char* path, int fd) {
  const char* input = std::getenv("VELMORA_STALL_INPUT");
  if (fd >= 0 && path && input && std::strcmp(path, input) == 0) watched = fd;
}

bool EndsInPart(const char* path) {
  const std::size_t length = path ? std::strlen(path) : 0;
  return length >= 5 && std::strcmp(path + length - 5, ".part") == 0;
}

std::atomic<bool> swapped{false};

// VELMORA_SWAP_FROM onto VELMORA_SWAP_TO, the first time `when` is VELMORA_SWAP_WHEN.
void SwapIfDue(const std::string& when) {
  const char* due = std::getenv("VELMORA_SWAP_WHEN");
  const char* from = std::getenv("VELMORA_SWAP_FROM");
  const char* to = std::getenv("VELMORA_SWAP_TO");
  if (!due || !from || !to || when != due || swapped.exchange(true)) return;
  static const auto next = Next<RenameFunction>("rename");
  next(from, to);
}

void BeforeOpen(const char* path, int flags) {
  if (path && (flags & O_ACCMODE) != O_RDONLY) SwapIfDue(std::string("open:") + path);
}

void AfterOpen(const char* path, int flags, int fd) {
  if (fd >= 0 && (flags & O_CREAT) && EndsInPart(path)) SwapIfDue("part");
}

int OpenWith(OpenFunction next, const char* path, int flags, mode_t mode) {
  BeforeOpen(path, flags);
  const int fd = next(path, flags, mode);
  WatchIfNamed(path, fd);
  AfterOpen(path, flags, fd);
  return fd;
}

int OpenAtWith(OpenAtFunction next, int folder, const char* path, int flags, mode_t mode) {
  BeforeOpen(path, flags);
  const int fd = next(folder, path, flags, mode);
  AfterOpen(path, flags, fd);
  return fd;
}

// `name` as seen from the folder of descriptor `folder`: a full path.
std::string InFolder(int folder, const char* name) {
  if (!name || name[0] == '/' || folder == AT_FDCWD) return name ? name : "";
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", folder);
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof(target) - 1);
  if (length <= 0) return name;
  return std::string(target, static_cast<std::size_t>(length)) + "/" + name;
}

// Turns VELMORA_SWAP_LINK, just read as `read`, to the other of the two targets.
void TurnLink(const char* path, const char* read, ssize_t length) {
  const char* link = std::getenv("VELMORA_SWAP_LINK");
  const char* a = std::getenv("VELMORA_SWAP_TARGET_A");
  const char* b = std::getenv("VELMORA_SWAP_TARGET_B");
  if (!link || !a || !b || !path || std::strcmp(path, link) != 0 || length <= 0) return;
  const std::string was(read, static_cast<std::size_t>(length));
  const std::string beside = std::string(link) + ".turning";
  static const auto next = Next<RenameFunction>("rename");
  if (symlink(was == a ? b : a, beside.c_str()) == 0) next(beside.c_str(), link);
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
  if (!EndsInPart(path)) return;
  std::lock_guard<std::mutex> hold(lock);
  released = true;
  letGo.notify_all();
}

void HoldAfterRename(const std::string& to) {
  const char* watchedTarget = std::getenv("VELMORA_STALL_RENAMED");
  if (!watchedTarget || to != watchedTarget) return;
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

// Logs the length of a write to VELMORA_WRITES_TO.
void LogWrite(int fd, size_t count) {
  const char* watchedFile = std::getenv("VELMORA_WRITES_TO");
  const char* log = std::getenv("VELMORA_WRITES_LOG");
  if (!watchedFile || !log) return;
  struct stat written {};
  struct stat wanted {};
  if (fstat(fd, &written) != 0 || stat(watchedFile, &wanted) != 0 ||
      written.st_dev != wanted.st_dev || written.st_ino != wanted.st_ino)
    return;
  static const auto open = Next<OpenFunction>("open");
  static const auto write = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const int to = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (to < 0) return;
  char line[32];
  const int length = std::snprintf(line, sizeof(line), "%zu\n", count);
  write(to, line, static_cast<size_t>(length));
  close(to);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  LogWrite(fd, count);
  return next(fd, buffer, count);
}


int rename(const char* from, const char* to) {
  static const auto next = Next<RenameFunction>("rename");
  const int result = next(from, to);
  if (result == 0) HoldAfterRename(to ? to : "");
  return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = next(fromFolder, from, toFolder, to);
  if (result == 0) HoldAfterRename(InFolder(toFolder, to));
  return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int result = next(fromFolder, from, toFolder, to, flags);
  if (result == 0) HoldAfterRename(InFolder(toFolder, to));
  return result;
}

int lstat(const char* path, struct stat* status) {
  static const auto next = Next<int (*)(const char*, struct stat*)>("lstat");
  const int result = next(path, status);
  SwapIfDue(std::string("lstat:") + path);
  return result;
}

int lstat64(const char* path, struct stat64* status) {
  static const auto next = Next<int (*)(const char*, struct stat64*)>("lstat64");
  const int result = next(path, status);
  SwapIfDue(std::string("lstat:") + path);
  return result;
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  static const auto next = Next<ssize_t (*)(const char*, char*, size_t)>("readlink");
  const ssize_t length = next(path, buffer, size);
  TurnLink(path, buffer, length);
  return length;
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto next = Next<OpenAtFunction>("openat");
  return OpenAtWith(next, folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto next = Next<OpenAtFunction>("openat64");
  return OpenAtWith(next, folder, path, flags, mode);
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

int unlinkat(int folder, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  const int result = next(folder, path, flags);
  ReleaseIfPart(path);
  return result;
}

}  // extern "C"
