// How the host filters report a failed file operation.
#pragma once

#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"

// The HRESULT for a failed file operation's errno, as the platform reports the same failure:
// a missing file, a missing folder (ENOTDIR), a name too long, access denied (also a folder
// where a file was expected), a read-only file system, a full disk or quota, a file over its
// size limit, a pipe whose reader went away, no memory. Any other errno gives `otherwise`.
HRESULT ResultFromErrno(int error, HRESULT otherwise) noexcept;

// Codes of the host's own that the platform names with these Win32 errors.
// A stream ended before the bytes its header announced, or before the --start position.
inline constexpr HRESULT kInputEndedEarly = HRESULT_FROM_WIN32(38);  // ERROR_HANDLE_EOF
// A stream cannot be positioned before what it has already given.
inline constexpr HRESULT kCannotSeekBack = HRESULT_FROM_WIN32(131);  // ERROR_NEGATIVE_SEEK
// The reader of a pipe or FIFO output went away (EPIPE).
inline constexpr HRESULT kBrokenPipe = HRESULT_FROM_WIN32(109);  // ERROR_BROKEN_PIPE
// An output exists and --no-clobber keeps it.
inline constexpr HRESULT kOutputExists = HRESULT_FROM_WIN32(183);  // ERROR_ALREADY_EXISTS
// More audio than the container's header can state (32-bit sizes).
inline constexpr HRESULT kContainerFull = HRESULT_FROM_WIN32(534);  // ERROR_ARITHMETIC_OVERFLOW
// A stream output whose header announced more audio than the stream gave.
inline constexpr HRESULT kHeaderPromiseBroken = HRESULT_FROM_WIN32(23);  // ERROR_CRC
