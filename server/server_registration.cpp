#include "server/server_registration.h"

#include <cstring>
#include <iterator>

#include "framework/filter_registration.h"
#include "framework/wide_string.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "server/factory_table.h"
#include "server/module_state.h"

namespace {

// wsprintfA writes at most 1023 characters and a terminator, whatever it is given.
constexpr int kFormattedLength = 1024;
// StringFromGUID2's braced text: 38 characters and the terminator.
constexpr int kClassTextLength = 39;

// Closes the registry key it holds when it goes.
class OpenKey {
 public:
  OpenKey() noexcept = default;
  ~OpenKey() { reset(); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY get() const noexcept { return key_; }
  HKEY* put() noexcept { return &key_; }
  void reset() noexcept {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// "CLSID\{...}", the class key's name under HKEY_CLASSES_ROOT.
void FormatClassKeyName(REFCLSID classId, char (&keyName)[kFormattedLength]) noexcept {
  WCHAR classText[kClassTextLength];
  StringFromGUID2(classId, classText, static_cast<int>(std::size(classText)));
  wsprintfA(keyName, "CLSID\\%ls", classText);
}

HRESULT FromRegistry(LONG error) noexcept {
  return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Sets the key's default value to the text, counting its terminator.
LONG SetDefaultValue(HKEY key, LPCWSTR value) noexcept {
  char text[kFormattedLength];
  wsprintfA(text, "%ls", value);
  return RegSetValueA(key, nullptr, REG_SZ, text, static_cast<DWORD>(lstrlenA(text) + 1));
}

// ERROR_SUCCESS when parent\name is gone after the attempt to delete it and everything under
// it (also when it was never there); otherwise the error that keeps it: the first that kept a
// key under it, or else that of its own open or deletion. `depth` is the number of levels it
// lies below the key the deletion began with. No tree the registry keeps goes further down
// than kDeepestKeyLevel below any key, so a key that lies deeper (something other than the
// registry wrote it) is left in place rather than followed, and the recursion stays bounded
// whatever the registry holds.
LONG DeleteTree(HKEY parent, LPCSTR name, DWORD depth) noexcept {
  if (depth > kDeepestKeyLevel) return ERROR_NO_SYSTEM_RESOURCES;
  OpenKey key;
  const LONG opened = RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, key.put());
  if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  // A subkey that stays (no right to delete it, a registry error) keeps its index, so the next
  // one to try stands after it; a removed one makes room for the next at the same index. A
  // subkey reported gone that still stands at its index is passed over too, so that the loop
  // ends whatever the registry answers.
  LONG kept = ERROR_SUCCESS;
  DWORD index = 0;
  char removed[MAX_PATH] = "";
  for (;;) {
    char subkey[MAX_PATH];
    DWORD length = static_cast<DWORD>(std::size(subkey));
    if (RegEnumKeyExA(key.get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const bool standsAgain = std::strcmp(subkey, removed) == 0;
    const LONG error = standsAgain ? ERROR_SUCCESS : DeleteTree(key.get(), subkey, depth + 1);
    if (standsAgain || error != ERROR_SUCCESS) {
      if (kept == ERROR_SUCCESS) kept = error;
      ++index;
      removed[0] = '\0';
    } else {
      std::memcpy(removed, subkey, length + 1);
    }
  }
  // The handle goes before the key, which the registry may refuse to delete while it is open.
  key.reset();
  const LONG deleted = RegDeleteKeyA(parent, name);
  if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return kept != ERROR_SUCCESS ? kept : deleted;
}

// Enters (or removes) every filter of FactoryTable with the filter mapper: the current
// generation when it can be created, otherwise the old one. The last code.
HRESULT UpdateMapperEntries(BOOL doRegister) noexcept {
  ComPtr<IFilterMapper2> mapper;
  ComPtr<IFilterMapper> oldMapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, mapper.put_void());
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          oldMapper.put_void());
    if (FAILED(hr)) return hr;
  }
  for (LONG index = 0; index < FactoryCount; ++index) {
    const FilterSetupData* setup = FactoryTable[index].setup;
    if (!setup) continue;
    hr = mapper ? RegisterFilterWithMapper(setup, mapper.get(), doRegister)
                : RegisterFilterWithOldMapper(setup, oldMapper.get(), doRegister);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace

HRESULT RegisterModule(BOOL doRegister) noexcept {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(ModuleHandle, path, static_cast<DWORD>(std::size(path)));
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  // A path that fills the whole buffer was cut short (older versions of the platform say no
  // more than that); registering it would send the COM runtime to a file that is not ours.
  if (length >= std::size(path)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  // A path that is no text in the ANSI code page (on Linux, bytes that are not UTF-8) is
  // refused, not replaced: registered damaged, it would send the COM runtime to another file.
  WCHAR widePath[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, lstrlenA(path) + 1, widePath,
                          static_cast<int>(std::size(widePath))) == 0) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // The platform keeps the path as wide text and hands out the narrow one through the ANSI code
  // page, where a character the page lacks turns into another: valid text, but of a file that
  // is not this module. So the narrow path must read back as the wide one.
  WCHAR systemPath[MAX_PATH];
  const DWORD wideLength =
      GetModuleFileNameW(ModuleHandle, systemPath, static_cast<DWORD>(std::size(systemPath)));
  if (wideLength == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (wideLength >= std::size(systemPath) || CompareWideStrings(systemPath, widePath) != 0) {
    return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
  }

  if (doRegister) {
    // Without the server keys a mapper entry would name a class nobody can create.
    const HRESULT hr = UpdateAllServerKeys(widePath, TRUE);
    if (FAILED(hr)) return hr;
  }
  // A thread already in an apartment of another kind gets RPC_E_CHANGED_MODE: the mappers can
  // still be created there, but that CoInitialize must not be balanced.
  const HRESULT initialized = CoInitialize(nullptr);
  const HRESULT hr = UpdateMapperEntries(doRegister);
  CoFreeUnusedLibraries();
  if (SUCCEEDED(initialized)) CoUninitialize();
  if (FAILED(hr) || doRegister) return hr;
  return UpdateAllServerKeys(widePath, FALSE);
}

HRESULT UpdateAllServerKeys(LPCWSTR modulePath, BOOL doRegister) noexcept {
  HRESULT hr = S_OK;
  for (LONG index = 0; index < FactoryCount; ++index) {
    const FactoryEntry& entry = FactoryTable[index];
    hr = doRegister ? WriteServerKeys(*entry.classId, entry.name, modulePath, u"Both",
                                      u"InprocServer32")
                    : RemoveServerKeys(*entry.classId);
    if (FAILED(hr)) break;
  }
  return hr;
}

HRESULT WriteServerKeys(REFCLSID classId, LPCWSTR name, LPCWSTR modulePath,
                        LPCWSTR threadingModel, LPCWSTR serverKeyName) noexcept {
  char keyName[kFormattedLength];
  FormatClassKeyName(classId, keyName);
  OpenKey classKey;
  LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, keyName, classKey.put());
  if (error != ERROR_SUCCESS) return FromRegistry(error);
  error = SetDefaultValue(classKey.get(), name);
  if (error != ERROR_SUCCESS) return FromRegistry(error);

  char serverName[kFormattedLength];
  wsprintfA(serverName, "%ls", serverKeyName);
  OpenKey serverKey;
  error = RegCreateKeyA(classKey.get(), serverName, serverKey.put());
  if (error != ERROR_SUCCESS) return FromRegistry(error);
  error = SetDefaultValue(serverKey.get(), modulePath);
  if (error != ERROR_SUCCESS) return FromRegistry(error);

  char model[kFormattedLength];
  wsprintfA(model, "%ls", threadingModel);
  error = RegSetValueExA(serverKey.get(), "ThreadingModel", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(model),
                         static_cast<DWORD>(lstrlenA(model) + 1));
  // The one step whose code the registration states as the error's low 16 bits. A Win32 error
  // code fits them, so this is the same 0x80070000 | e as every other step's for any code the
  // registry answers.
  if (error != ERROR_SUCCESS) return FromRegistry(error & 0xFFFF);
  return S_OK;
}

HRESULT RemoveServerKeys(REFCLSID classId) noexcept {
  char keyName[kFormattedLength];
  FormatClassKeyName(classId, keyName);
  // A class key that stays would still send the COM runtime to this module.
  const LONG error = DeleteTree(HKEY_CLASSES_ROOT, keyName, 0);
  return error == ERROR_SUCCESS ? S_OK : FromRegistry(error);
}

HRESULT DeleteKeyTree(HKEY parent, LPCSTR name) noexcept {
  if (!name || !*name) return E_FAIL;
  DeleteTree(parent, name, 0);
  return S_OK;
}
