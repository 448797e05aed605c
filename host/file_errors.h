// How the host filters report a failed file operation.
#pragma once

#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"

// The HRESULT for a failed file operation's errno, as the platform reports the same failure:
// a missing file, a missing folder (ENOTDIR), a name too long, access denied (also a folder
// where a file was expected), a read-only file system, a full disk or quota, a file over its
// size limit, no memory. Any other errno gives `otherwise`.
HRESULT ResultFromErrno(int error, HRESULT otherwise) noexcept;
