// The platform's registry functions, the predefined root keys and the value types.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

// The value is first made a negative 32-bit LONG, then widened with its sign, and only then turned
// into a pointer. On a 64-bit target the handle is therefore 0xFFFFFFFF80000000; widening the
// unsigned value directly would leave the upper half zero and give a different handle.
// reinterpret_cast cannot appear in a constant expression, hence const and not constexpr.
inline const HKEY HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));
inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002u)));
inline const HKEY HKEY_USERS =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000003u)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
// 0x20000 | 0x0001 | 0x0008 | 0x0010: query, enumerate and notify, plus the standard read right.
constexpr REGSAM KEY_READ = 0x20019;
// 0x20000 | 0x0002 | 0x0004: set values and create subkeys. It does not include the right to query
// values.
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_ALL = 0x10000000;
constexpr REGSAM GENERIC_WRITE = 0x40000000;
constexpr REGSAM GENERIC_READ = 0x80000000;

// The registry keeps a tree at most this many levels deep: a key lies at most 512 levels below
// its root (HKEY_CLASSES_ROOT\1\2\...\512). A deeper one is not made: RegCreateKeyA answers
// ERROR_NO_SYSTEM_RESOURCES.
constexpr DWORD kDeepestKeyLevel = 512;

// Each returns ERROR_SUCCESS or a Win32 error code.
PLATFORM_API LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
PLATFORM_API LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions,
                                       REGSAM samDesired, PHKEY phkResult);
PLATFORM_API LONG WINAPI RegCloseKey(HKEY hKey);
PLATFORM_API LONG WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                                      DWORD cbData);
PLATFORM_API LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved,
                                        DWORD dwType, const BYTE* lpData, DWORD cbData);
// *lpcbData is the buffer's size in bytes on entry and the data's size on return, so it must be
// set again before each call that passes a buffer.
PLATFORM_API LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData);
// Callers count dwIndex up from 0 until ERROR_NO_MORE_ITEMS. Deleting a subkey during the walk
// shifts the later indexes.
PLATFORM_API LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                       LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                       PFILETIME lpftLastWriteTime);
PLATFORM_API LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                       LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                       BYTE* lpData, LPDWORD lpcbData);
PLATFORM_API LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
PLATFORM_API LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
