// The registry functions of platform/registry.h, each one transaction of a RegistrySession
// (see registry_session.h for paths and names, registry_database.h for the file and errors).
//
// Handles. A handle the stand-in opens is an opaque number, never an address and never used
// twice in a process, so a closed or made-up handle answers ERROR_INVALID_HANDLE on every
// call; a handle also becomes invalid when a test points the registry at another file. The
// predefined roots are always open, and closing one succeeds and changes nothing. A handle
// carries the rights it was opened with: RegCreateKeyA opens with every right, RegOpenKeyExA
// with those asked for (MAXIMUM_ALLOWED and GENERIC_ALL grant every right, GENERIC_READ and
// GENERIC_WRITE those of KEY_READ and KEY_WRITE). Reading values needs KEY_QUERY_VALUE,
// writing or deleting them KEY_SET_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS,
// creating a subkey KEY_CREATE_SUB_KEY; a call without the right answers ERROR_ACCESS_DENIED.
// Opening an existing key and deleting one need no right of the parent's handle.
//
// Values are stored as the bytes given, with their type; the platform's rules for their sizes
// are the caller's: REG_SZ data written with RegSetValueExA counts its terminator when the
// caller counts it (as the platform asks), and RegSetValueA stores its string with the
// terminator. A query or enumeration whose buffer is too small answers ERROR_MORE_DATA,
// writes nothing to the buffer, and reports the size needed: bytes for data, characters
// including the terminator for names. A name or data pointer may be null to ask for the size
// alone.
//
// A call's order of checks: the output pointers and reserved arguments
// (ERROR_INVALID_PARAMETER), the handle (ERROR_INVALID_HANDLE), the handle's rights
// (ERROR_ACCESS_DENIED), then the call counts for injected failures and reaches the file.
// Out-of-memory inside a call answers ERROR_NOT_ENOUGH_MEMORY with nothing changed.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/registry.h"
#include "platform/result_codes.h"
#include "platform/thread_annotations.h"
#include "standin/registry_handles.h"
#include "standin/registry_session.h"

namespace standin {
namespace {

constexpr REGSAM kAllRights = KEY_ALL_ACCESS;

struct OpenHandle {
  KeyRef key;
  REGSAM rights;
  std::uint64_t generation;
};

// Guarded by the registry lock, which every session holds.
std::unordered_map<std::uintptr_t, OpenHandle>& Handles_Locked() REQUIRES(RegistryLock()) {
  static auto* const handles = new std::unordered_map<std::uintptr_t, OpenHandle>;
  return *handles;
}
// The next handle number; steps of 4 keep the numbers clear of the predefined roots' values.
std::uintptr_t nextHandle GUARDED_BY(RegistryLock()) = 0x1000;

REGSAM RightsFor(REGSAM desired) noexcept {
  if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) return kAllRights;
  REGSAM rights = desired & kAllRights;
  if (desired & GENERIC_READ) rights |= KEY_READ;
  if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
  return rights;
}

// The key and rights behind a handle. Needs the session, whose hold of the registry lock
// guards the handle table.
LONG Resolve(RegistrySession& session, HKEY handle, KeyRef* key, REGSAM* rights) {
  session.AssertHeld();
  if (PredefinedRoot(handle, key)) {
    *rights = kAllRights;
    return ERROR_SUCCESS;
  }
  const auto found = Handles_Locked().find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == Handles_Locked().end() || found->second.generation != session.Generation()) {
    return ERROR_INVALID_HANDLE;
  }
  *key = found->second.key;
  *rights = found->second.rights;
  return ERROR_SUCCESS;
}

// The key behind a handle that must carry `needed`, and the call's transaction begun: the
// first three steps of every call on an open key's own values or subkeys, in their order.
LONG ResolveAndBegin(RegistrySession& session, HKEY handle, REGSAM needed, TransactionKind kind,
                     KeyRef* key) {
  REGSAM rights = 0;
  LONG error = Resolve(session, handle, key, &rights);
  if (error == ERROR_SUCCESS && !(rights & needed)) error = ERROR_ACCESS_DENIED;
  if (error == ERROR_SUCCESS) error = session.Begin(kind);
  return error;
}

// Enters a new handle for the key (not yet handed out: the caller erases it if its
// transaction fails).
std::uintptr_t AddHandle(RegistrySession& session, const KeyRef& key, REGSAM rights) {
  session.AssertHeld();
  const std::uintptr_t number = nextHandle;
  Handles_Locked().emplace(number, OpenHandle{key, rights, session.Generation()});
  nextHandle += 4;
  return number;
}

// Runs a call's body, turning an allocation failure into the platform's code.
template <class Body>
LONG Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::string_view NameOrDefault(LPCSTR name) noexcept { return name ? name : ""; }

// Opens or creates `sub` under `parent` and hands out a new handle with every right.
LONG CreateAndOpen(HKEY parent, LPCSTR sub, PHKEY result) {
  RegistrySession session;
  KeyRef parentKey;
  REGSAM rights = 0;
  LONG error = Resolve(session, parent, &parentKey, &rights);
  if (error == ERROR_SUCCESS) error = session.Begin(TransactionKind::Write);
  KeyRef key;
  if (error == ERROR_SUCCESS) {
    error =
        session.CreateKey(parentKey, NameOrDefault(sub), (rights & KEY_CREATE_SUB_KEY) != 0, &key);
  }
  if (error != ERROR_SUCCESS) return error;
  const std::uintptr_t number = AddHandle(session, key, kAllRights);
  error = session.Commit();
  if (error != ERROR_SUCCESS) {
    Handles_Locked().erase(number);
    return error;
  }
  *result = reinterpret_cast<HKEY>(number);
  return ERROR_SUCCESS;
}

}  // namespace

LONG OpenRegistryHandles() noexcept {
  RegistrySession session;
  return static_cast<LONG>(Handles_Locked().size());
}

}  // namespace standin

using standin::Guarded;
using standin::KeyRef;
using standin::RegistrySession;
using standin::TransactionKind;

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return Guarded([&] { return standin::CreateAndOpen(hKey, lpSubKey, phkResult); });
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                          PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return Guarded([&] {
    RegistrySession session;
    KeyRef parent;
    REGSAM rights = 0;
    LONG error = standin::Resolve(session, hKey, &parent, &rights);
    if (error == ERROR_SUCCESS) error = session.Begin(TransactionKind::Read);
    KeyRef key;
    if (error == ERROR_SUCCESS) {
      error = session.OpenKey(parent, standin::NameOrDefault(lpSubKey), &key);
    }
    if (error != ERROR_SUCCESS) return error;
    *phkResult =
        reinterpret_cast<HKEY>(standin::AddHandle(session, key, standin::RightsFor(samDesired)));
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  KeyRef root;
  if (standin::PredefinedRoot(hKey, &root)) return ERROR_SUCCESS;
  RegistrySession session;
  // A handle of an older generation still closes: it is its holder's to give back.
  return standin::Handles_Locked().erase(reinterpret_cast<std::uintptr_t>(hKey)) == 1
             ? ERROR_SUCCESS
             : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                         DWORD /*cbData: the string's own length is used*/) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    RegistrySession session;
    KeyRef parent;
    REGSAM rights = 0;
    LONG error = standin::Resolve(session, hKey, &parent, &rights);
    const bool onParent = !lpSubKey || !*lpSubKey;
    if (error == ERROR_SUCCESS && onParent && !(rights & KEY_SET_VALUE)) {
      error = ERROR_ACCESS_DENIED;
    }
    if (error == ERROR_SUCCESS) error = session.Begin(TransactionKind::Write);
    KeyRef key;
    if (error == ERROR_SUCCESS) {
      error = session.CreateKey(parent, standin::NameOrDefault(lpSubKey),
                                (rights & KEY_CREATE_SUB_KEY) != 0, &key);
    }
    if (error == ERROR_SUCCESS) {
      error = session.SetValue(key, "", REG_SZ, lpData, std::strlen(lpData) + 1);
    }
    return error == ERROR_SUCCESS ? session.Commit() : error;
  });
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
  if (Reserved != 0 || (!lpData && cbData != 0)) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    RegistrySession session;
    KeyRef key;
    LONG error =
        standin::ResolveAndBegin(session, hKey, KEY_SET_VALUE, TransactionKind::Write, &key);
    if (error == ERROR_SUCCESS) {
      error = session.SetValue(key, standin::NameOrDefault(lpValueName), dwType, lpData, cbData);
    }
    return error == ERROR_SUCCESS ? session.Commit() : error;
  });
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             BYTE* lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    RegistrySession session;
    KeyRef key;
    LONG error =
        standin::ResolveAndBegin(session, hKey, KEY_QUERY_VALUE, TransactionKind::Read, &key);
    DWORD type = 0;
    std::string data;
    if (error == ERROR_SUCCESS) {
      error = session.QueryValue(key, standin::NameOrDefault(lpValueName), &type, &data);
    }
    if (error != ERROR_SUCCESS) return error;
    if (lpType) *lpType = type;
    if (!lpcbData) return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(data.size());
    if (lpData && *lpcbData < size) error = ERROR_MORE_DATA;
    if (lpData && error == ERROR_SUCCESS) std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return error;
  });
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Guarded([&] {
    RegistrySession session;
    KeyRef key;
    LONG error = standin::ResolveAndBegin(session, hKey, KEY_ENUMERATE_SUB_KEYS,
                                          TransactionKind::Read, &key);
    std::string name;
    std::int64_t written = 0;
    if (error == ERROR_SUCCESS) error = session.EnumKey(key, dwIndex, &name, &written);
    if (error != ERROR_SUCCESS) return error;
    if (*lpcchName < name.size() + 1) {
      *lpcchName = static_cast<DWORD>(name.size() + 1);
      return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // Keys have no class here: an empty one.
    if (lpClass && *lpcchClass > 0) lpClass[0] = '\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) {
      lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
      lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
    }
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Guarded([&] {
    RegistrySession session;
    KeyRef key;
    LONG error =
        standin::ResolveAndBegin(session, hKey, KEY_QUERY_VALUE, TransactionKind::Read, &key);
    std::string name;
    DWORD type = 0;
    std::string data;
    if (error == ERROR_SUCCESS) error = session.EnumValue(key, dwIndex, &name, &type, &data);
    if (error != ERROR_SUCCESS) return error;
    const DWORD size = static_cast<DWORD>(data.size());
    const bool nameFits = *lpcchValueName >= name.size() + 1;
    const bool dataFits = !lpData || *lpcbData >= size;
    if (!nameFits || !dataFits) {
      if (!nameFits) *lpcchValueName = static_cast<DWORD>(name.size() + 1);
      if (lpcbData) *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(lpValueName, name.c_str(), name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(name.size());
    if (lpType) *lpType = type;
    if (lpData) std::memcpy(lpData, data.data(), size);
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    RegistrySession session;
    KeyRef parent;
    REGSAM rights = 0;
    LONG error = standin::Resolve(session, hKey, &parent, &rights);
    if (error == ERROR_SUCCESS) error = session.Begin(TransactionKind::Write);
    KeyRef key;
    if (error == ERROR_SUCCESS) error = session.OpenKey(parent, lpSubKey, &key);
    if (error == ERROR_SUCCESS) error = session.DeleteKey(key);
    return error == ERROR_SUCCESS ? session.Commit() : error;
  });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Guarded([&] {
    RegistrySession session;
    KeyRef key;
    LONG error =
        standin::ResolveAndBegin(session, hKey, KEY_SET_VALUE, TransactionKind::Write, &key);
    if (error == ERROR_SUCCESS) {
      error = session.DeleteValue(key, standin::NameOrDefault(lpValueName));
    }
    return error == ERROR_SUCCESS ? session.Commit() : error;
  });
}
