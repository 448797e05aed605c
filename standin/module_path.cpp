// GetModuleFileNameA, GetModuleFileNameW and DisableThreadLibraryCalls.
//
// A module handle is the base address of a loaded ELF object: where its lowest loadable
// segment is mapped, which is what dladdr reports as dli_fbase for any address inside it. A
// module finds its own handle that way (from its ELF constructor); a null handle names the
// executable. The path is the object's real absolute path (symbolic links resolved), in the
// ANSI code page's bytes (UTF-8, as the file system holds them).
//
// GetModuleFileNameW gives the same path in UTF-16; a path whose bytes are not UTF-8 has no
// such form, and answers 0 with ERROR_NO_UNICODE_TRANSLATION.
//
// A buffer too short for the path gets the path cut to nSize - 1 characters (16-bit units for
// GetModuleFileNameW) and a terminator; the function then returns nSize and sets
// ERROR_INSUFFICIENT_BUFFER, as the platform's current versions do. A buffer of size 0 gets
// nothing, 0 is returned and ERROR_INSUFFICIENT_BUFFER set. An address that is no loaded
// object's base answers 0 with ERROR_MOD_NOT_FOUND.
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/unicode_text.h"

namespace {

struct Search {
  std::uintptr_t base = 0;
  bool found = false;
  bool isExecutable = false;
  std::string name;  // as the loader recorded it
};

int VisitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  bool any = false;
  std::uintptr_t lowest = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    if (!any || header.p_vaddr < lowest) lowest = header.p_vaddr;
    any = true;
  }
  if (!any) return 0;
  const std::uintptr_t base = (info->dlpi_addr + lowest) & ~(page - 1);
  if (base != search->base) return 0;
  search->found = true;
  // The loader records the executable with an empty name.
  search->isExecutable = !info->dlpi_name || info->dlpi_name[0] == '\0';
  if (!search->isExecutable) search->name = info->dlpi_name;
  return 1;
}

bool Resolve(const char* path, std::string* out) {
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  *out = resolved;
  return true;
}

// The file the kernel maps at `base`, for an object whose recorded name is relative (found
// through a relative search path) or no longer leads to the file.
bool MappedFileAt(std::uintptr_t base, std::string* out) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool found = false;
  char line[PATH_MAX + 128];
  while (!found && std::fgets(line, sizeof(line), maps)) {
    char* end = nullptr;
    const unsigned long long start = std::strtoull(line, &end, 16);
    if (start != base) continue;
    const char* slash = std::strchr(line, '/');
    if (!slash) break;
    std::string path(slash);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    found = Resolve(path.c_str(), out);
  }
  std::fclose(maps);
  return found;
}

// ERROR_SUCCESS with the path, or the failure to report.
LONG ModulePath(HMODULE module, std::string* path) {
  if (!module) return Resolve("/proc/self/exe", path) ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
  Search search;
  search.base = reinterpret_cast<std::uintptr_t>(module);
  dl_iterate_phdr(&VisitObject, &search);
  if (!search.found) return ERROR_MOD_NOT_FOUND;
  if (search.isExecutable) {
    return Resolve("/proc/self/exe", path) ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
  }
  if (search.name[0] == '/' && Resolve(search.name.c_str(), path)) return ERROR_SUCCESS;
  return MappedFileAt(search.base, path) ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
}

DWORD Fail(LONG error) noexcept {
  SetLastError(static_cast<DWORD>(error));
  return 0;
}

// ModulePath, with a failure to allocate as the error it is.
LONG ModulePathOrError(HMODULE module, std::string* path) noexcept {
  try {
    return ModulePath(module, path);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  std::string path;
  const LONG error = ModulePathOrError(module, &path);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  if (path.size() >= size) {
    std::memcpy(out, path.data(), size - 1);
    out[size - 1] = '\0';
    SetLastError(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    return size;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size) {
  std::string path;
  const LONG error = ModulePathOrError(module, &path);
  if (error != ERROR_SUCCESS) return Fail(error);
  const standin::ConversionCount wide = standin::Utf8ToUtf16(path.data(), path.size(), nullptr, 0);
  if (wide.illFormed) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  if (wide.units >= size) {
    standin::Utf8ToUtf16(path.data(), path.size(), out, size - 1);
    out[size - 1] = 0;
    SetLastError(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    return size;
  }
  standin::Utf8ToUtf16(path.data(), path.size(), out, wide.units);
  out[wide.units] = 0;
  return static_cast<DWORD>(wide.units);
}

// The stand-in never calls a module's entry point for threads, so there is nothing to switch
// off.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }
