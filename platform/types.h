// Base types of the target platform, with the platform's sizes on every build target.
//
// The module speaks the platform's binary interface, so these never follow the host's C types:
// LONG and ULONG are 32 bits even where C++ `long` is 64, WCHAR is a 16-bit unit (never the
// host's wide character, which is 32 bits on Linux), and methods use the platform's calling
// convention.
#pragma once

#include <cstddef>
#include <cstdint>

// The platform's calling convention: stdcall on i386, the only convention on x86-64.
#if defined(__i386__)
#define STDMETHODCALLTYPE __attribute__((stdcall))
#define WINAPI __attribute__((stdcall))
#else
#define STDMETHODCALLTYPE
#define WINAPI
#endif
// Variadic platform functions (wsprintfA) are cdecl everywhere.
#define WINAPIV

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using LCID = DWORD;
using REGSAM = DWORD;

using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

// Time in units of 100 ns.
using REFERENCE_TIME = LONGLONG;
// Seconds, as the automation seeking interface counts them.
using REFTIME = double;

using HANDLE = void*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;
using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using DISPID = LONG;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// All 16 bytes compared.
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool operator==(REFGUID a, REFGUID b) noexcept { return IsEqualGUID(a, b); }
constexpr bool operator!=(REFGUID a, REFGUID b) noexcept { return !IsEqualGUID(a, b); }

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(REFERENCE_TIME) == 8);
static_assert(sizeof(GUID) == 16);
