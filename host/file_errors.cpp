/*
 * Sorts errno values into HRESULTs with a single switch, so that callers can tell causes apart by
 * code.
 */
#include "host/file_errors.h"

#include <cerrno>

// Works on the number passed in and does not read errno, which later calls may overwrite.
HRESULT ResultFromErrno(int error, HRESULT otherwise) noexcept {
  switch (error) {
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case EACCES:
    case EPERM:
    case EISDIR:
      return E_ACCESSDENIED;
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT);
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EFBIG:
      return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    case EPIPE:
      return kBrokenPipe;
    case ENOMEM:
      return E_OUTOFMEMORY;
    // An `error` of 0 also ends here.
    default:
      return otherwise;
  }
}
