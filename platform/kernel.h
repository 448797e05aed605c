// Kernel functions of the platform that the module and the host programs call: critical
// sections, interlocked arithmetic, the module's own path, the last error, code page
// conversion and formatting. The stand-in exports them under these names with C linkage.
#pragma once

#include "platform/types.h"

// How every platform function below (and in the other platform headers) is linked.
// On Windows they are the system libraries' own: imported, so the linker resolves each through
// the import libraries by its decorated name (on i386 the name carries the byte count of the
// parameters, so a declaration whose parameter list differs from the system's fails to link).
// On Linux the stand-in defines them, and exports them from its shared library.
#if defined(_WIN32)
#define PLATFORM_API extern "C" __declspec(dllimport)
#else
#define PLATFORM_API extern "C" __attribute__((visibility("default")))
#endif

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
#if defined(_WIN64)
// The 64-bit system libraries export no interlocked arithmetic: there the platform's compilers
// expand it inline, as a locked instruction with a full barrier, and so does this.
inline LONG InterlockedIncrement(LONG volatile* Addend) noexcept {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend) noexcept {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
#else
PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
#endif

PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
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

// Kernel objects: events and semaphores, waits on them, and closing their handles. A wait
// that succeeds consumes what it waited for: an auto-reset event is reset, a semaphore's count
// drops by one. Failures set the last error (ERROR_INVALID_HANDLE for a handle that is not
// open or not of the kind the call needs).
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                        BOOL bInitialState, LPCSTR lpName);
PLATFORM_API BOOL WINAPI SetEvent(HANDLE hEvent);
PLATFORM_API BOOL WINAPI ResetEvent(HANDLE hEvent);
PLATFORM_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                            LONG lInitialCount, LONG lMaximumCount,
                                            LPCSTR lpName);
PLATFORM_API BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount,
                                          LONG* lpPreviousCount);
PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);
