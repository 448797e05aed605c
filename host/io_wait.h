// Reads and writes on descriptors that may block (standard input and output, a FIFO, a
// device, a socket) that never wait longer than their limits allow: the owner's halt (a
// graph's Stop), the program's interruption (a signal) and a deadline (--timeout). A regular
// file never blocks for long and is read and written directly.
//
// A wait polls the descriptor in slices of at most a tenth of a second and looks at the limits
// between them, so a halt or a signal ends it within that time; a signal that interrupts the
// poll ends it at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/records.h"
#include "platform/result_codes.h"

struct WaitLimits {
  using Clock = std::chrono::steady_clock;

  // Not owned; any may be null. Each is read on the waiting thread and written anywhere.
  const std::atomic<bool>* halt = nullptr;          // set: give up (E_ABORT)
  const std::atomic<int>* interruption = nullptr;   // a signal's number: give up (E_ABORT)
  Clock::time_point deadline = Clock::time_point::max();  // passed: VFW_E_TIMEOUT

  // S_OK while the wait may go on, E_ABORT or VFW_E_TIMEOUT once it may not.
  HRESULT Check() const noexcept;
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or has hung up. S_OK, the limits'
// E_ABORT or VFW_E_TIMEOUT, or the poll's error.
HRESULT WaitUntilReady(int fd, short events, const WaitLimits& limits) noexcept;

// Reads up to `count` bytes, as many as the descriptor gives in one go after waiting for it;
// *got is 0 only at the end of the input. `waits`: the descriptor may block (not a regular
// file). HRESULT_FROM_WIN32(ERROR_READ_FAULT) for a read error, or the wait's failure.
HRESULT ReadSome(int fd, bool waits, BYTE* buffer, std::size_t count, std::size_t* got,
                 const WaitLimits& limits) noexcept;
// Reads `count` bytes unless the input ends first (*got tells how many came).
HRESULT ReadFully(int fd, bool waits, BYTE* buffer, std::size_t count, std::size_t* got,
                  const WaitLimits& limits) noexcept;

// Writes every byte. A descriptor that waits is written a pipe's atomic unit at a time after it
// polls ready, so that no write blocks beyond the limits even on a descriptor in blocking mode
// (standard output). The errno of a failed write goes to *error; the result is its code
// (ResultFromErrno), or the wait's failure.
HRESULT WriteFully(int fd, bool waits, const BYTE* data, std::size_t count,
                   const WaitLimits& limits, int* error) noexcept;
