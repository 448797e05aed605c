// Kernel functions of the platform that the module and the host programs call: critical
// sections, interlocked arithmetic, the module's own path, the last error, code page
// conversion and formatting. The stand-in exports them under these names with C linkage.
#pragma once

#include "platform/types.h"

#define PLATFORM_API extern "C" __attribute__((visibility("default")))

struct RTL_CRITICAL_SECTION_DEBUG;

// The platform's layout (24 bytes on i386, 40 on x86-64); its fields belong to the functions
// below and are never touched by callers.
struct CRITICAL_SECTION {
  RTL_CRITICAL_SECTION_DEBUG* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

#if defined(__i386__)
static_assert(sizeof(CRITICAL_SECTION) == 24);
#endif

// Reasons with which the loader calls a module's entry point.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr DWORD MAX_PATH = 260;

// Code pages.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Conversion flags: fail on an ill-formed sequence instead of replacing it.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Both return the resulting value.
PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* Addend);

PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
PLATFORM_API DWORD WINAPI GetLastError();
PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                            int cbMultiByte, LPWSTR lpWideCharStr,
                                            int cchWideChar);
PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                            int cchWideChar, LPSTR lpMultiByteStr,
                                            int cbMultiByte, LPCSTR lpDefaultChar,
                                            BOOL* lpUsedDefaultChar);
PLATFORM_API int WINAPI lstrlenA(LPCSTR lpString);
// %ls takes a string of 16-bit units, as on the platform, and converts it to the ANSI code page.
PLATFORM_API int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);
