/*
 * Finds the classes registered for a module path and removes a class's registration.
 * PathsThatMayName yields the spellings to look for, ClassesServedBy matches them against the
 * registered module paths, and the identifiers it returns are in the form RemoveClassRegistration
 * takes. That function reads all it needs before it changes anything, then unregisters the mapper
 * entries, and deletes the class key last. A failure at the mapper therefore leaves the class key
 * in place, where ClassesServedBy can find it again for another try.
 */
#include "host/registration_removal.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/registry_reading.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/kernel.h"
#include "platform/mapper_interfaces.h"
#include "platform/registry.h"
#include "platform/result_codes.h"

namespace {

using registry_reading::Key;
using registry_reading::ForEachMapperEntry;
using registry_reading::Subkeys;
using registry_reading::Text;

HRESULT FromRegistry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// Compares parsed values, so two spellings that differ only in letter case match. Text that does
// not parse matches nothing, not even the same text.
bool SameClass(const std::string& a, const std::string& b) {
  const std::u16string wideA(a.begin(), a.end()), wideB(b.begin(), b.end());
  CLSID first{}, second{};
  return CLSIDFromString(wideA.c_str(), &first) == S_OK &&
         CLSIDFromString(wideB.c_str(), &second) == S_OK && first == second;
}

std::u16string Wide(const std::string& utf8) {
  // The first call only counts the UTF-16 units and the second fills the string. The length is
  // passed explicitly, so no terminator is counted, and empty or failing input gives an empty
  // string.
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), wide.data(),
                        units);
  }
  return wide;
}

// parent\name and everything under it, deepest first.
LONG DeleteTree(HKEY parent, const std::string& name) {
  {
    // The enclosing block closes this handle before the key itself is deleted below.
    Key key;
    LONG error = key.Open(parent, name);
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    // The names are all collected before the first deletion, because deleting while enumerating by
    // index would shift the later subkeys and skip some.
    std::vector<std::string> subkeys;
    if (error == ERROR_SUCCESS) error = Subkeys(key.get(), &subkeys);
    for (const std::string& subkey : subkeys) {
      // RegDeleteKeyA refuses a key that still has subkeys, so the children go first. After one
      // failure the remaining ones are left alone.
      if (error == ERROR_SUCCESS) error = DeleteTree(key.get(), subkey);
    }
    if (error != ERROR_SUCCESS) return error;
  }
  const LONG error = RegDeleteKeyA(parent, name.c_str());
  // A key that is already gone is the result wanted, so it counts as success.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// What UnregisterFilter needs to find one entry, copied out so that nothing is removed while
// ForEachMapperEntry is still walking the keys.
struct FilterEntry {
  CLSID category;
  std::u16string instance;
};

// The filter mapper's entries of the class.
LONG EntriesOf(const std::string& clsid, std::vector<FilterEntry>* entries) {
  return ForEachMapperEntry([&](const std::string& category, const std::string& instance,
                                HKEY entry) -> LONG {
    // Matched by the entry's CLSID value, not by its instance name, since a class can be
    // registered under several instances and categories.
    if (!SameClass(Text(entry, "CLSID"), clsid)) return ERROR_SUCCESS;
    FilterEntry found{};
    const std::u16string wideCategory(category.begin(), category.end());
    if (CLSIDFromString(wideCategory.c_str(), &found.category) != S_OK) return ERROR_SUCCESS;
    found.instance = Wide(instance);
    entries->push_back(found);
    return ERROR_SUCCESS;
  });
}

// `path` made absolute from the working folder, with ".", ".." and repeated slashes taken out
// as text: no link followed.
std::string Normalised(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    // Without a working folder a relative path cannot be completed and is returned as given.
    if (!getcwd(cwd, sizeof(cwd))) return path;
    absolute = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= absolute.size()) {
    std::size_t slash = absolute.find('/', from);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string part = absolute.substr(from, slash - from);
    // A ".." removes the part before it, and at the root it has no effect: "/a/./b//../c" becomes
    // "/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string normalised;
  for (const std::string& part : parts) normalised += "/" + part;
  return normalised.empty() ? "/" : normalised;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A slash at position 0 is kept, so "/a" gives "/", while "/a/b" gives "/a" and a bare name
  // gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// The folder's links resolved, the name kept; the path as it is when the folder is gone too.
std::string FolderResolved(const std::string& path) {
  char resolved[PATH_MAX];
  const std::size_t slash = path.find_last_of('/');
  // Only the folder goes to realpath, which needs the whole path to exist, and the module's file
  // may be gone.
  if (slash == std::string::npos || !realpath(FolderOf(path).c_str(), resolved)) return path;
  const std::string folder = resolved;
  // The root is replaced by nothing because the kept part starts with its own slash; otherwise the
  // result would start with two.
  return (folder == "/" ? "" : folder) + path.substr(slash);
}

void AddOnce(std::vector<std::string>* paths, const std::string& path) {
  for (const std::string& known : *paths) {
    if (known == path) return;
  }
  paths->push_back(path);
}

}  // namespace

std::vector<std::string> PathsThatMayName(const std::string& given, const std::string& resolved) {
  std::vector<std::string> paths{resolved};
  // As the kernel does, a chain of links ends after 40.
  std::string at = Normalised(given);
  for (int links = 0; links < 40; ++links) {
    char target[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), target, sizeof(target) - 1);
    // Ends the walk at the first path that is not a link or does not exist.
    if (length <= 0) break;
    const std::string next(target, static_cast<std::size_t>(length));
    // A relative target counts from the link's own folder: "/opt/m.so" pointing to "../lib/m.so"
    // leads to "/lib/m.so".
    at = Normalised(next[0] == '/' ? next : FolderOf(at) + "/" + next);
    // Both spellings are kept, with the folder's links followed and without, because
    // ClassesServedBy compares text exactly.
    AddOnce(&paths, FolderResolved(at));
    AddOnce(&paths, at);
  }
  AddOnce(&paths, Normalised(given));
  return paths;
}

LONG ClassesServedBy(const std::vector<std::string>& modulePaths,
                     std::vector<std::string>* classes) {
  Key all;
  LONG error = all.Open(HKEY_CLASSES_ROOT, "CLSID");
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  std::vector<std::string> ids;
  if (error == ERROR_SUCCESS) error = Subkeys(all.get(), &ids);
  // When the enumeration failed, the loop ends at once and that error is returned.
  for (const std::string& id : ids) {
    if (error != ERROR_SUCCESS) break;
    Key server;
    const LONG opened = server.Open(all.get(), id + "\\InprocServer32");
    if (opened == ERROR_FILE_NOT_FOUND) continue;
    if (opened != ERROR_SUCCESS) return opened;
    const std::string named = Text(server.get(), nullptr);
    for (const std::string& path : modulePaths) {
      if (named == path) {
        classes->push_back(id);
        // One match is enough; going on could list the class twice.
        break;
      }
    }
  }
  return error;
}

// The fields of *removed are only set or counted up, never cleared, so the caller must pass a
// fresh RemovedClass for each class.
HRESULT RemoveClassRegistration(const std::string& clsid, RemovedClass* removed) {
  CLSID id{};
  const std::u16string wide(clsid.begin(), clsid.end());
  // The text becomes part of the path of the tree deleted at the end, so anything that is not a
  // class identifier is refused before the registry is touched.
  if (CLSIDFromString(wide.c_str(), &id) != S_OK) return E_INVALIDARG;
  std::vector<FilterEntry> entries;
  LONG error = EntriesOf(clsid, &entries);
  if (error != ERROR_SUCCESS) return FromRegistry(error);
  {
    Key key;
    error = key.Open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    if (error == ERROR_SUCCESS) {
      removed->hadKey = true;
      // The name is read now because the key will be gone by the time the caller reports it.
      removed->name = Text(key.get(), nullptr);
    } else if (error != ERROR_FILE_NOT_FOUND) {
      return FromRegistry(error);
    }
  }
  removed->lookedUp = true;
  // The mapper is created only when there are entries to remove, so a class without any does not
  // depend on it.
  if (!entries.empty()) {
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, mapper.put_void());
    if (FAILED(hr)) return hr;
    for (const FilterEntry& entry : entries) {
      hr = mapper->UnregisterFilter(&entry.category, entry.instance.c_str(), id);
      // Stops with the class key still present. If the third of four entries fails, filterEntries
      // is 2.
      if (FAILED(hr)) return hr;
      ++removed->filterEntries;
    }
  }
  if (!removed->hadKey) return S_OK;
  error = DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
  return error == ERROR_SUCCESS ? S_OK : FromRegistry(error);
}
