#include "tests/windows/dll_imports.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/com_runtime.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "tests/windows/thread_environment.h"

#if defined(__x86_64__) && !defined(VELMORA_WIN64_CONVENTIONS)
#error "the 64-bit DLL tests are built with tests/windows/win64_conventions.h forced in"
#endif

namespace {

// The C runtime's convention on the platform: cdecl on i386 (this compiler's own there), the
// one convention of the 64-bit platform on x86-64.
#if defined(__i386__)
#define CRTAPI
using PlatformVaList = va_list;
#define PLATFORM_VA_START(list, last) va_start(list, last)
#define PLATFORM_VA_END(list) va_end(list)
#else
#define CRTAPI WINAPI
using PlatformVaList = __builtin_ms_va_list;
#define PLATFORM_VA_START(list, last) __builtin_ms_va_start(list, last)
#define PLATFORM_VA_END(list) __builtin_ms_va_end(list)
#endif

constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;

[[noreturn]] void Stop(const char* what) {
  std::fprintf(stderr, "DLL under test: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// --- Module handles and paths.

// A path as the platform's functions hand it out: cut to the buffer (size - 1 units and a
// terminator) with ERROR_INSUFFICIENT_BUFFER and the size returned, as its current versions do.
template <class Unit>
DWORD CopyPath(const std::basic_string<Unit>& path, Unit* buffer, DWORD size) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() < size) {
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(Unit));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(buffer, path.data(), (size - 1) * sizeof(Unit));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// The path of a loaded image by its handle, or of the program for a null handle.
bool ModulePath(HMODULE module, std::string* path) {
  if (!module) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length < 0) return false;
    path->assign(program, static_cast<std::size_t>(length));
    return true;
  }
  ScopedLock hold(&LoaderLock());
  const PeImage* image = PeImage::FindByHandle_Locked(module);
  if (!image) return false;
  *path = image->path();
  return true;
}

DWORD WINAPI GetModuleFileNameA_(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyPath(path, buffer, size);
}

DWORD WINAPI GetModuleFileNameW_(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const int units = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::u16string wide(units > 0 ? static_cast<std::size_t>(units) : 1, u'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), units);
  wide.resize(wide.size() - 1);
  return CopyPath(wide, buffer, size);
}

// A module name as GetModuleHandle and LoadLibrary take it: no folder, ".dll" when it has no
// extension.
std::string ModuleName(std::string name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

// Only the loaded images are modules here: the program has no image, and the system's own
// libraries are not loaded as such.
HMODULE FindModule(const std::string& name) {
  ScopedLock hold(&LoaderLock());
  PeImage* image = PeImage::FindByName_Locked(ModuleName(name));
  if (!image) SetLastError(ERROR_MOD_NOT_FOUND);
  return image ? image->handle() : nullptr;
}

HMODULE WINAPI GetModuleHandleA_(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return FindModule(name);
}

HMODULE WINAPI GetModuleHandleW_(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  char narrow[MAX_PATH];
  if (WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof(narrow), nullptr, nullptr) == 0) {
    return nullptr;
  }
  return FindModule(narrow);
}

// Loads nothing: a library that is not loaded already is not found.
HMODULE WINAPI LoadLibraryA_(LPCSTR name) { return name ? FindModule(name) : nullptr; }

BOOL WINAPI FreeLibrary_(HMODULE module) {
  ScopedLock hold(&LoaderLock());
  if (PeImage::FindByHandle_Locked(module)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void* WINAPI GetProcAddress_(HMODULE module, LPCSTR name) {
  ScopedLock hold(&LoaderLock());
  const PeImage* image = PeImage::FindByHandle_Locked(module);
  // A name below 0x10000 is an ordinal, which this platform does not look up.
  void* found = image && reinterpret_cast<std::uintptr_t>(name) > 0xFFFF ? image->Export(name)
                                                                          : nullptr;
  if (!found) SetLastError(ERROR_PROC_NOT_FOUND);
  return found;
}

BOOL WINAPI DisableThreadLibraryCalls_(HMODULE module) {
  ScopedLock hold(&LoaderLock());
  PeImage* image = PeImage::FindByHandle_Locked(module);
  if (!image) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  image->DisableThreadCalls_Locked();
  return TRUE;
}

// --- Threads, thread-local storage slots, waiting.

DWORD WINAPI GetCurrentThreadId_() { return static_cast<DWORD>(gettid()); }

void WINAPI Sleep_(DWORD milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// Which TlsAlloc slots are taken, in the whole process.
bool (&TlsSlotsTaken())[thread_environment::kTlsSlots] {
  static bool taken[thread_environment::kTlsSlots] = {};  // guarded by the loader lock
  return taken;
}

// The calling thread's slots; a thread without its block must not be running DLL code.
void** CallerSlots(const char* function) {
  thread_environment::Block* block = thread_environment::Current();
  if (!block) Stop(function);
  return thread_environment::TlsSlots(block);
}

DWORD WINAPI TlsAlloc_() {
  ScopedLock hold(&LoaderLock());
  for (int slot = 0; slot < thread_environment::kTlsSlots; ++slot) {
    if (TlsSlotsTaken()[slot]) continue;
    TlsSlotsTaken()[slot] = true;
    for (thread_environment::Block* block : thread_environment::All_Locked()) {
      thread_environment::TlsSlots(block)[slot] = nullptr;
    }
    return static_cast<DWORD>(slot);
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree_(DWORD slot) {
  ScopedLock hold(&LoaderLock());
  if (slot >= static_cast<DWORD>(thread_environment::kTlsSlots) || !TlsSlotsTaken()[slot]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TlsSlotsTaken()[slot] = false;
  for (thread_environment::Block* block : thread_environment::All_Locked()) {
    thread_environment::TlsSlots(block)[slot] = nullptr;
  }
  return TRUE;
}

LPVOID WINAPI TlsGetValue_(DWORD slot) {
  if (slot >= static_cast<DWORD>(thread_environment::kTlsSlots)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* value = CallerSlots("TlsGetValue on a thread without its environment block")[slot];
  // Success clears the last error, so that a null value can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  return value;
}

BOOL WINAPI TlsSetValue_(DWORD slot, LPVOID value) {
  if (slot >= static_cast<DWORD>(thread_environment::kTlsSlots)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CallerSlots("TlsSetValue on a thread without its environment block")[slot] = value;
  return TRUE;
}

// Only unnamed semaphores: this platform has no named kernel objects. The image that creates
// one owns it until it closes it (see PeImage::handlesLeftOpen).
[[gnu::noinline]] HANDLE WINAPI CreateSemaphoreW_(LPSECURITY_ATTRIBUTES attributes, LONG initial,
                                                  LONG maximum, LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE semaphore = CreateSemaphoreA(attributes, initial, maximum, nullptr);
  if (semaphore) {
    ScopedLock hold(&LoaderLock());
    if (PeImage* caller = PeImage::FindContaining_Locked(__builtin_return_address(0))) {
      caller->AdoptHandle_Locked(semaphore);
    }
  }
  return semaphore;
}

BOOL WINAPI CloseHandle_(HANDLE handle) {
  {
    ScopedLock hold(&LoaderLock());
    for (PeImage* image : PeImage::All_Locked()) {
      if (image->ForgetHandle_Locked(handle)) break;
    }
  }
  return CloseHandle(handle);
}

// Code pages: the ANSI one is UTF-8 here, which has no lead bytes in the platform's sense.
BOOL WINAPI IsDBCSLeadByteEx_(UINT, BYTE) { return FALSE; }

// --- Page protections, as the C runtime's start-up asks for them (its pseudo-relocations).

struct MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
#if defined(__x86_64__)
  WORD PartitionId;
#endif
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == (sizeof(void*) == 4 ? 28 : 48));
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_IMAGE = 0x1000000;

SIZE_T WINAPI VirtualQuery_(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
  if (length < sizeof(*info)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  ScopedLock hold(&LoaderLock());
  const PeImage* image = PeImage::FindContaining_Locked(address);
  if (!image) {  // only the images' own pages are known here
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const PeImage::Region region = image->Query_Locked(address);
  *info = {};
  info->BaseAddress = reinterpret_cast<LPVOID>(region.start);
  info->AllocationBase = reinterpret_cast<LPVOID>(image->base());
  info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
  info->RegionSize = region.size;
  info->State = MEM_COMMIT;
  info->Protect = region.protection;
  info->Type = MEM_IMAGE;
  return sizeof(*info);
}

BOOL WINAPI VirtualProtect_(LPVOID address, SIZE_T size, DWORD protection, DWORD* previous) {
  if (!previous) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ScopedLock hold(&LoaderLock());
  PeImage* image = PeImage::FindContaining_Locked(address);
  if (!image) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (!image->Protect_Locked(address, size, protection, previous)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// --- What unwinds an exception on the 64-bit platform: the DLL's C++ runtime imports it, and
// only an exception thrown in the DLL would call it. These tests throw none, so each stops the
// program, saying which was called.
#define UNSUPPORTED(name)                                                   \
  [[noreturn]] void WINAPI Unsupported##name() {                            \
    Stop(#name " was called: the DLL threw, which these tests do not support"); \
  }
UNSUPPORTED(RaiseException)
UNSUPPORTED(RtlCaptureContext)
UNSUPPORTED(RtlLookupFunctionEntry)
UNSUPPORTED(RtlUnwindEx)
UNSUPPORTED(RtlVirtualUnwind)

// --- wsprintfA and the C runtime's formatting, as the platform formats: each conversion with
// its argument goes to the stand-in's wsprintfA, which formats as the platform does; only the
// arguments are read here, from the platform's list of variable arguments.
std::string FormatConversions(const char* format, PlatformVaList& args) {
  std::string out;
  char piece[1024];
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    while (*p == '-' || *p == '0' || *p == '#') ++p;
    while (*p == '.' || (*p >= '0' && *p <= '9')) ++p;
    bool wide64 = false;
    if (*p == 'h' || *p == 'l') {
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      wide64 = true;
      p += 3;
    }
    if (*p == '\0') break;
    const char type = *p++;
    const std::string conversion(start, p);
    switch (type) {
      case 's':
      case 'S':
      case 'p':
        wsprintfA(piece, conversion.c_str(), __builtin_va_arg(args, void*));
        break;
      case 'c':
      case 'C':
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        if (wide64) {
          wsprintfA(piece, conversion.c_str(), __builtin_va_arg(args, long long));
        } else {
          wsprintfA(piece, conversion.c_str(), __builtin_va_arg(args, int));
        }
        break;
      default:
        wsprintfA(piece, conversion.c_str());
        break;
    }
    out += piece;
  }
  return out;
}

#if defined(__x86_64__)
// The 64-bit platform passes variable arguments its own way; the stand-in's wsprintfA takes
// them as this system does, one conversion at a time.
int WINAPI Wsprintf64(LPSTR buffer, LPCSTR format, ...) {
  if (!buffer) return 0;
  PlatformVaList args;
  PLATFORM_VA_START(args, format);
  std::string text = format ? FormatConversions(format, args) : std::string();
  PLATFORM_VA_END(args);
  if (text.size() > 1023) text.resize(1023);  // the platform's output limit
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}
#endif

// --- The C runtime (msvcrt).

// The runtime's FILE records, in its layout (32 bytes on i386, 48 on x86-64); the DLL finds
// standard input, output and error as the first three of its array and hands their addresses
// back to the stream functions below, which look at nothing but which of the three it is.
struct MsvcrtFile {
  char* ptr;
  int count;
  char* base;
  int flags;
  int file;
  int character;
  int bufferSize;
  char* temporaryName;
};
static_assert(sizeof(MsvcrtFile) == (sizeof(void*) == 4 ? 32 : 48));
MsvcrtFile standardStreams[3] = {{}, {}, {}};

std::FILE* Stream(MsvcrtFile* file) {
  if (file == &standardStreams[1]) return stdout;
  if (file == &standardStreams[2]) return stderr;
  return nullptr;  // standard input and anything else: nothing is written
}

// __mb_cur_max: the longest character of the C locale, one byte.
int mbCurMax = 1;

MsvcrtFile* CRTAPI IobFunc() { return standardStreams; }
int CRTAPI MbCurMaxFunc() { return mbCurMax; }
UINT CRTAPI LcCodepageFunc() { return 0; }  // the C locale

[[noreturn]] void CRTAPI AmsgExit(int code) {
  char text[64];
  std::snprintf(text, sizeof(text), "runtime error R6%03d (_amsg_exit)", code);
  Stop(text);
}
[[noreturn]] void CRTAPI Abort() { Stop("abort was called"); }
int* CRTAPI Errno() { return &errno; }

using Initializer = void(CRTAPI*)();
void CRTAPI Initterm(Initializer* begin, Initializer* end) {
  for (Initializer* p = begin; p < end; ++p) {
    if (*p) (*p)();
  }
}

// The runtime's own locks, by number; re-entrant, as the platform's critical sections are.
constexpr int kCrtLocks = 64;
CRITICAL_SECTION* CrtLock(int number) {
  static struct Locks {
    Locks() {
      for (CRITICAL_SECTION& lock : locks) InitializeCriticalSection(&lock);
    }
    CRITICAL_SECTION locks[kCrtLocks];
  } all;
  if (number < 0 || number >= kCrtLocks) Stop("_lock with an unknown lock number");
  return &all.locks[number];
}
void CRTAPI Lock(int number) { EnterCriticalSection(CrtLock(number)); }
void CRTAPI Unlock(int number) { LeaveCriticalSection(CrtLock(number)); }

int CRTAPI Atoi(const char* text) { return std::atoi(text); }
void* CRTAPI Calloc(size_t count, size_t size) { return std::calloc(count, size); }
void CRTAPI Free(void* block) { std::free(block); }
void* CRTAPI Malloc(size_t size) { return std::malloc(size); }
void* CRTAPI Realloc(void* block, size_t size) { return std::realloc(block, size); }
int CRTAPI Memcmp(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
void* CRTAPI Memcpy(void* to, const void* from, size_t n) { return std::memcpy(to, from, n); }
void* CRTAPI Memset(void* to, int value, size_t n) { return std::memset(to, value, n); }
const char* CRTAPI Strchr(const char* text, int c) { return std::strchr(text, c); }
int CRTAPI Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
size_t CRTAPI Strlen(const char* text) { return std::strlen(text); }
int CRTAPI Strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
char* CRTAPI Strerror(int code) { return std::strerror(code); }
// The runtime's wide characters are 16-bit units.
size_t CRTAPI Wcslen(const WCHAR* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// The C locale as the runtime's localeconv reports it, in its record's layout.
struct MsvcrtLconv {
  char* decimalPoint;
  char* thousandsSeparator;
  char* grouping;
  char* internationalCurrencySymbol;
  char* currencySymbol;
  char* monetaryDecimalPoint;
  char* monetaryThousandsSeparator;
  char* monetaryGrouping;
  char* positiveSign;
  char* negativeSign;
  char fractionDigits[8];  // int_frac_digits ... n_sign_posn, all CHAR_MAX in the C locale
};
MsvcrtLconv* CRTAPI Localeconv() {
  static char point[] = ".";
  static char empty[] = "";
  static MsvcrtLconv c = {point, empty, empty, empty, empty, empty, empty, empty, empty, empty,
                          {CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX,
                           CHAR_MAX}};
  return &c;
}
// Only the C locale: the process's own locale stays as the tests set it.
const char* CRTAPI Setlocale(int, const char* locale) {
  if (!locale || !*locale || std::strcmp(locale, "C") == 0) return "C";
  return nullptr;
}

int CRTAPI Fputc(int c, MsvcrtFile* file) {
  std::FILE* stream = Stream(file);
  return stream ? std::fputc(c, stream) : EOF;
}
int CRTAPI Fputs(const char* text, MsvcrtFile* file) {
  std::FILE* stream = Stream(file);
  return stream ? std::fputs(text, stream) : EOF;
}
size_t CRTAPI Fwrite(const void* data, size_t size, size_t count, MsvcrtFile* file) {
  std::FILE* stream = Stream(file);
  return stream ? std::fwrite(data, size, count, stream) : 0;
}
int CRTAPI Vfprintf(MsvcrtFile* file, const char* format, PlatformVaList args) {
  std::FILE* stream = Stream(file);
  if (!stream) return -1;
  const std::string text = FormatConversions(format, args);
  return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stream));
}

struct Binding {
  const char* library;
  const char* name;
  void* address;
};

template <class Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

const Binding kBindings[] = {
    // The stand-in's.
    {"kernel32.dll", "DeleteCriticalSection", Address(&DeleteCriticalSection)},
    {"kernel32.dll", "EnterCriticalSection", Address(&EnterCriticalSection)},
    {"kernel32.dll", "GetLastError", Address(&GetLastError)},
    {"kernel32.dll", "InitializeCriticalSection", Address(&InitializeCriticalSection)},
    {"kernel32.dll", "InterlockedDecrement", Address(&InterlockedDecrement)},
    {"kernel32.dll", "InterlockedIncrement", Address(&InterlockedIncrement)},
    {"kernel32.dll", "LeaveCriticalSection", Address(&LeaveCriticalSection)},
    {"kernel32.dll", "MultiByteToWideChar", Address(&MultiByteToWideChar)},
    {"kernel32.dll", "ReleaseSemaphore", Address(&ReleaseSemaphore)},
    {"kernel32.dll", "SetLastError", Address(&SetLastError)},
    {"kernel32.dll", "WaitForSingleObject", Address(&WaitForSingleObject)},
    {"kernel32.dll", "WideCharToMultiByte", Address(&WideCharToMultiByte)},
    {"kernel32.dll", "lstrlenA", Address(&lstrlenA)},
    {"ole32.dll", "CoCreateInstance", Address(&CoCreateInstance)},
    {"ole32.dll", "CoFreeUnusedLibraries", Address(&CoFreeUnusedLibraries)},
    {"ole32.dll", "CoInitialize", Address(&CoInitialize)},
    {"ole32.dll", "CoTaskMemAlloc", Address(&CoTaskMemAlloc)},
    {"ole32.dll", "CoTaskMemFree", Address(&CoTaskMemFree)},
    {"ole32.dll", "CoUninitialize", Address(&CoUninitialize)},
    {"ole32.dll", "StringFromGUID2", Address(&StringFromGUID2)},
    {"advapi32.dll", "RegCloseKey", Address(&RegCloseKey)},
    {"advapi32.dll", "RegCreateKeyA", Address(&RegCreateKeyA)},
    {"advapi32.dll", "RegDeleteKeyA", Address(&RegDeleteKeyA)},
    {"advapi32.dll", "RegEnumKeyExA", Address(&RegEnumKeyExA)},
    {"advapi32.dll", "RegOpenKeyExA", Address(&RegOpenKeyExA)},
    {"advapi32.dll", "RegQueryValueExA", Address(&RegQueryValueExA)},
    {"advapi32.dll", "RegSetValueA", Address(&RegSetValueA)},
    {"advapi32.dll", "RegSetValueExA", Address(&RegSetValueExA)},
#if defined(__i386__)
    {"user32.dll", "wsprintfA", Address(&wsprintfA)},
#else
    {"user32.dll", "wsprintfA", Address(&Wsprintf64)},
#endif
    // The loader's and this file's.
    {"kernel32.dll", "CloseHandle", Address(&CloseHandle_)},
    {"kernel32.dll", "CreateSemaphoreW", Address(&CreateSemaphoreW_)},
    {"kernel32.dll", "DisableThreadLibraryCalls", Address(&DisableThreadLibraryCalls_)},
    {"kernel32.dll", "FreeLibrary", Address(&FreeLibrary_)},
    {"kernel32.dll", "GetCurrentThreadId", Address(&GetCurrentThreadId_)},
    {"kernel32.dll", "GetModuleFileNameA", Address(&GetModuleFileNameA_)},
    {"kernel32.dll", "GetModuleFileNameW", Address(&GetModuleFileNameW_)},
    {"kernel32.dll", "GetModuleHandleA", Address(&GetModuleHandleA_)},
    {"kernel32.dll", "GetModuleHandleW", Address(&GetModuleHandleW_)},
    {"kernel32.dll", "GetProcAddress", Address(&GetProcAddress_)},
    {"kernel32.dll", "IsDBCSLeadByteEx", Address(&IsDBCSLeadByteEx_)},
    {"kernel32.dll", "LoadLibraryA", Address(&LoadLibraryA_)},
    {"kernel32.dll", "Sleep", Address(&Sleep_)},
    {"kernel32.dll", "TlsAlloc", Address(&TlsAlloc_)},
    {"kernel32.dll", "TlsFree", Address(&TlsFree_)},
    {"kernel32.dll", "TlsGetValue", Address(&TlsGetValue_)},
    {"kernel32.dll", "TlsSetValue", Address(&TlsSetValue_)},
    {"kernel32.dll", "VirtualProtect", Address(&VirtualProtect_)},
    {"kernel32.dll", "VirtualQuery", Address(&VirtualQuery_)},
    {"kernel32.dll", "RaiseException", Address(&UnsupportedRaiseException)},
    {"kernel32.dll", "RtlCaptureContext", Address(&UnsupportedRtlCaptureContext)},
    {"kernel32.dll", "RtlLookupFunctionEntry", Address(&UnsupportedRtlLookupFunctionEntry)},
    {"kernel32.dll", "RtlUnwindEx", Address(&UnsupportedRtlUnwindEx)},
    {"kernel32.dll", "RtlVirtualUnwind", Address(&UnsupportedRtlVirtualUnwind)},
    {"msvcrt.dll", "__mb_cur_max", &mbCurMax},
    {"msvcrt.dll", "_iob", standardStreams},
    {"msvcrt.dll", "___mb_cur_max_func", Address(&MbCurMaxFunc)},
    {"msvcrt.dll", "___lc_codepage_func", Address(&LcCodepageFunc)},
    {"msvcrt.dll", "__iob_func", Address(&IobFunc)},
    {"msvcrt.dll", "_amsg_exit", Address(&AmsgExit)},
    {"msvcrt.dll", "_errno", Address(&Errno)},
    {"msvcrt.dll", "_initterm", Address(&Initterm)},
    {"msvcrt.dll", "_lock", Address(&Lock)},
    {"msvcrt.dll", "_unlock", Address(&Unlock)},
    {"msvcrt.dll", "abort", Address(&Abort)},
    {"msvcrt.dll", "atoi", Address(&Atoi)},
    {"msvcrt.dll", "calloc", Address(&Calloc)},
    {"msvcrt.dll", "fputc", Address(&Fputc)},
    {"msvcrt.dll", "fputs", Address(&Fputs)},
    {"msvcrt.dll", "free", Address(&Free)},
    {"msvcrt.dll", "fwrite", Address(&Fwrite)},
    {"msvcrt.dll", "localeconv", Address(&Localeconv)},
    {"msvcrt.dll", "malloc", Address(&Malloc)},
    {"msvcrt.dll", "memcmp", Address(&Memcmp)},
    {"msvcrt.dll", "memcpy", Address(&Memcpy)},
    {"msvcrt.dll", "memset", Address(&Memset)},
    {"msvcrt.dll", "realloc", Address(&Realloc)},
    {"msvcrt.dll", "setlocale", Address(&Setlocale)},
    {"msvcrt.dll", "strchr", Address(&Strchr)},
    {"msvcrt.dll", "strcmp", Address(&Strcmp)},
    {"msvcrt.dll", "strerror", Address(&Strerror)},
    {"msvcrt.dll", "strlen", Address(&Strlen)},
    {"msvcrt.dll", "strncmp", Address(&Strncmp)},
    {"msvcrt.dll", "vfprintf", Address(&Vfprintf)},
    {"msvcrt.dll", "wcslen", Address(&Wcslen)},
};

bool SameText(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void* PlatformImport(const std::string& library, const std::string& name) {
  for (const Binding& binding : kBindings) {
    if (SameText(library, binding.library) && name == binding.name) return binding.address;
  }
  return nullptr;
}

ImportResolver PlatformImports() { return &PlatformImport; }
