// Result codes of the platform, with the platform's values, each defined once here.
#pragma once

#include "platform/types.h"

// Codes such as 0x80004005 do not fit a signed 32-bit literal, so they are written unsigned and
// cast here with their bits unchanged. A set top bit makes the HRESULT negative, which is exactly
// what FAILED tests: MakeResult(0x80004005u) is below 0, MakeResult(0x00000001u) is not.
constexpr HRESULT MakeResult(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }

// A Win32 error code e reported as an HRESULT: 0x80070000 combined with e by bitwise OR.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) noexcept { return MakeResult(0x80070000u | e); }

constexpr HRESULT S_OK = MakeResult(0x00000000u);
// A success code: SUCCEEDED(S_FALSE) is true. Where it means "no", as from DllCanUnloadNow, the
// caller has to compare with S_OK.
constexpr HRESULT S_FALSE = MakeResult(0x00000001u);

constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFFu);
// Equal to HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): 0x80070000 | 5.
constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeResult(0x80070006u);
// 0x0E is 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008 instead, so a
// comparison with E_OUTOFMEMORY does not catch it.
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
// 0x57 is 87, so this equals HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER).
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110u);
// DllGetClassObject returns this when no row of FactoryTable has the requested class.
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = MakeResult(0x80040150u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeResult(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = MakeResult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeResult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeResult(0x800401F9u);
// The thread already runs under the other concurrency model. That initialization call did not
// count, so it must not be balanced with an uninitialize call.
constexpr HRESULT RPC_E_CHANGED_MODE = MakeResult(0x80010106u);

// Media framework codes.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeResult(0x00040103u);
// The top bit is clear, so this is a success: a sample's start time is valid but it has no stop
// time.
constexpr HRESULT VFW_S_NO_STOP_TIME = MakeResult(0x00040270u);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeResult(0x80040200u);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeResult(0x80040201u);
// The enumerated set changed after the enumerator was made; the enumerator has to be reset before
// it can go on.
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeResult(0x80040203u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeResult(0x80040204u);
constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeResult(0x80040205u);
constexpr HRESULT VFW_E_NO_TYPES = MakeResult(0x80040206u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeResult(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeResult(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeResult(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeResult(0x8004020Au);
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeResult(0x8004020Bu);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeResult(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeResult(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = MakeResult(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeResult(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeResult(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeResult(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = MakeResult(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = MakeResult(0x80040213u);
constexpr HRESULT VFW_E_NO_SINK = MakeResult(0x80040214u);
constexpr HRESULT VFW_E_NO_INTERFACE = MakeResult(0x80040215u);
constexpr HRESULT VFW_E_NOT_FOUND = MakeResult(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeResult(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeResult(0x80040218u);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeResult(0x80040224u);
constexpr HRESULT VFW_E_NOT_PAUSED = MakeResult(0x80040225u);
constexpr HRESULT VFW_E_NOT_RUNNING = MakeResult(0x80040226u);
constexpr HRESULT VFW_E_WRONG_STATE = MakeResult(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeResult(0x8004022Au);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeResult(0x8004022Bu);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeResult(0x8004022Cu);
constexpr HRESULT VFW_E_TIMEOUT = MakeResult(0x8004022Eu);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeResult(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeResult(0x80040251u);

// Win32 error codes (registry and kernel calls return these directly).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_BAD_FORMAT = 11;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_WRITE_PROTECT = 19;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_READ_FAULT = 30;
constexpr LONG ERROR_FILE_EXISTS = 80;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_PROC_NOT_FOUND = 127;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
constexpr LONG ERROR_FILE_TOO_LARGE = 223;
constexpr LONG ERROR_BUSY = 170;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_INVALID_FLAGS = 1004;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
constexpr LONG ERROR_KEY_DELETED = 1018;
// Also the registry's answer for a key deeper than it keeps (kDeepestKeyLevel).
constexpr LONG ERROR_NO_SYSTEM_RESOURCES = 1450;

// Filter graph codes.
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeResult(0x0004022Du);
// Differs from VFW_S_DUPLICATE_NAME only in the top bit: with 0x0004022D the filter was added
// under a changed name, with 0x8004022D it was not added.
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeResult(0x8004022Du);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeResult(0x8004025Fu);

// Codes of source filters for their files.
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeResult(0x8004022Fu);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeResult(0x80040240u);
constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeResult(0x8004025Cu);

// Win32 error codes of the kernel objects and of text conversion.
constexpr LONG ERROR_TOO_MANY_POSTS = 298;
// The text holds a sequence that has no valid counterpart in the target encoding.
constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
