/*
 * Puts time and stop limits around poll, read and write. ReadFully repeats ReadSome, and ReadSome
 * and WriteFully call WaitUntilReady before each transfer when the caller says the descriptor may
 * block. The limits are looked at before each poll and after a transfer that was interrupted or
 * would have blocked, so a regular file that reads and writes without either never consults them.
 * No state is kept between calls.
 */
#include "host/io_wait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/file_errors.h"

namespace {

constexpr auto kSlice = std::chrono::milliseconds(100);

}  // namespace

// The deadline is tested last, so a halt that arrives after the deadline still gives E_ABORT.
HRESULT WaitLimits::Check() const noexcept {
  if (halt && halt->load()) return E_ABORT;
  if (interruption && interruption->load() != 0) return E_ABORT;
  if (Clock::now() >= deadline) return VFW_E_TIMEOUT;
  return S_OK;
}

HRESULT WaitUntilReady(int fd, short events, const WaitLimits& limits) noexcept {
  for (;;) {
    const HRESULT allowed = limits.Check();
    if (allowed != S_OK) return allowed;
    auto slice = kSlice;
    if (limits.deadline != WaitLimits::Clock::time_point::max()) {
      // Rounding up keeps the last fraction of a millisecond from becoming a busy loop of
      // zero-length polls: 0.4 ms left polls for 1 ms, 250 ms for 100. The lower clamp matters
      // when the deadline passes after Check, as poll takes a negative time-out as endless.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.deadline -
                                                                     WaitLimits::Clock::now());
      slice = std::clamp(left, std::chrono::milliseconds(0), kSlice);
    }
    pollfd watched{fd, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(slice.count()));
    if (ready > 0) return S_OK;  // ready, hung up or in error: the read or write tells which
    if (ready < 0 && errno != EINTR) return ResultFromErrno(errno, E_FAIL);
  }
}

HRESULT ReadSome(int fd, bool waits, BYTE* buffer, std::size_t count, std::size_t* got,
                 const WaitLimits& limits) noexcept {
  *got = 0;
  if (count == 0) return S_OK;
  for (;;) {
    // A FIFO that never had a writer reads as ended; its poll waits for the first writer.
    if (waits) {
      const HRESULT ready = WaitUntilReady(fd, POLLIN, limits);
      if (FAILED(ready)) return ready;
    }
    const ssize_t n = read(fd, buffer, std::min<std::size_t>(count, SSIZE_MAX));
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return S_OK;
    }
    if (errno == EINTR || errno == EAGAIN) {
      const HRESULT allowed = limits.Check();
      if (allowed != S_OK) return allowed;
      continue;
    }
    return ResultFromErrno(errno, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  }
}

HRESULT ReadFully(int fd, bool waits, BYTE* buffer, std::size_t count, std::size_t* got,
                  const WaitLimits& limits) noexcept {
  *got = 0;
  // An early end is still S_OK, so callers compare *got with `count`. After a failure *got holds
  // the bytes already read.
  while (*got < count) {
    std::size_t n = 0;
    const HRESULT hr = ReadSome(fd, waits, buffer + *got, count - *got, &n, limits);
    if (FAILED(hr)) return hr;
    if (n == 0) break;
    *got += n;
  }
  return S_OK;
}

HRESULT WriteFully(int fd, bool waits, const BYTE* data, std::size_t count,
                   const WaitLimits& limits, int* error) noexcept {
  while (count > 0) {
    std::size_t piece = std::min<std::size_t>(count, SSIZE_MAX);
    if (waits) {
      const HRESULT ready = WaitUntilReady(fd, POLLOUT, limits);
      if (FAILED(ready)) return ready;
      // With a PIPE_BUF of 4096, 10000 bytes go out as 4096, 4096 and 1808, each after its own
      // poll.
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const ssize_t n = write(fd, data, piece);
    if (n > 0) {
      data += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      const HRESULT allowed = limits.Check();
      if (allowed != S_OK) return allowed;
      continue;
    }
    *error = n < 0 ? errno : EIO;
    // A write that returns 0 sets no errno, hence EIO. Failures of the wait return earlier and
    // leave *error untouched.
    return ResultFromErrno(*error, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
  }
  return S_OK;
}
