// Values of the platform that the host filters use and the module does not: result codes for
// source files and formats, the Win32 file errors, and the seeking flags beyond the positioning
// bits. Each carries the platform's value and is defined only here.
#pragma once

#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"

// Media framework codes for source files.
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeResult(0x8004022Fu);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeResult(0x80040240u);
constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeResult(0x8004025Cu);

// Win32 file errors (reported as HRESULT_FROM_WIN32).
constexpr LONG ERROR_WRITE_PROTECT = 19;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_READ_FAULT = 30;
constexpr LONG ERROR_FILE_EXISTS = 80;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
constexpr LONG ERROR_FILE_TOO_LARGE = 223;

// IMediaSeeking::SetPositions flags beside the positioning bits.
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
