#include "host/registration_removal.h"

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
using registry_reading::Subkeys;
using registry_reading::Text;

HRESULT FromRegistry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

bool SameClass(const std::string& a, const std::string& b) {
  const std::u16string wideA(a.begin(), a.end()), wideB(b.begin(), b.end());
  CLSID first{}, second{};
  return CLSIDFromString(wideA.c_str(), &first) == S_OK &&
         CLSIDFromString(wideB.c_str(), &second) == S_OK && first == second;
}

std::u16string Wide(const std::string& utf8) {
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
    Key key;
    LONG error = key.Open(parent, name);
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    std::vector<std::string> subkeys;
    if (error == ERROR_SUCCESS) error = Subkeys(key.get(), &subkeys);
    for (const std::string& subkey : subkeys) {
      if (error == ERROR_SUCCESS) error = DeleteTree(key.get(), subkey);
    }
    if (error != ERROR_SUCCESS) return error;
  }
  const LONG error = RegDeleteKeyA(parent, name.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

struct FilterEntry {
  CLSID category;
  std::u16string instance;
};

// The filter mapper's entries of the class.
LONG EntriesOf(const std::string& clsid, std::vector<FilterEntry>* entries) {
  Key mapper;
  LONG error = mapper.Open(HKEY_CLASSES_ROOT, "FilterMapper");
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  std::vector<std::string> categories;
  if (error == ERROR_SUCCESS) error = Subkeys(mapper.get(), &categories);
  for (const std::string& category : categories) {
    Key categoryKey;
    std::vector<std::string> instances;
    if (error == ERROR_SUCCESS) error = categoryKey.Open(mapper.get(), category);
    if (error == ERROR_SUCCESS) error = Subkeys(categoryKey.get(), &instances);
    for (const std::string& instance : instances) {
      Key entry;
      if (error == ERROR_SUCCESS) error = entry.Open(categoryKey.get(), instance);
      if (error != ERROR_SUCCESS) break;
      if (!SameClass(Text(entry.get(), "CLSID"), clsid)) continue;
      FilterEntry found{};
      const std::u16string wideCategory(category.begin(), category.end());
      if (CLSIDFromString(wideCategory.c_str(), &found.category) != S_OK) continue;
      found.instance = Wide(instance);
      entries->push_back(found);
    }
  }
  return error;
}

}  // namespace

LONG ClassesServedBy(const std::string& modulePath, std::vector<std::string>* classes) {
  Key all;
  LONG error = all.Open(HKEY_CLASSES_ROOT, "CLSID");
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  std::vector<std::string> ids;
  if (error == ERROR_SUCCESS) error = Subkeys(all.get(), &ids);
  for (const std::string& id : ids) {
    if (error != ERROR_SUCCESS) break;
    Key server;
    const LONG opened = server.Open(all.get(), id + "\\InprocServer32");
    if (opened == ERROR_FILE_NOT_FOUND) continue;
    if (opened != ERROR_SUCCESS) return opened;
    if (Text(server.get(), nullptr) == modulePath) classes->push_back(id);
  }
  return error;
}

HRESULT RemoveClassRegistration(const std::string& clsid, RemovedClass* removed) {
  CLSID id{};
  const std::u16string wide(clsid.begin(), clsid.end());
  if (CLSIDFromString(wide.c_str(), &id) != S_OK) return E_INVALIDARG;
  std::vector<FilterEntry> entries;
  LONG error = EntriesOf(clsid, &entries);
  if (error != ERROR_SUCCESS) return FromRegistry(error);
  if (!entries.empty()) {
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, mapper.put_void());
    if (FAILED(hr)) return hr;
    for (const FilterEntry& entry : entries) {
      hr = mapper->UnregisterFilter(&entry.category, entry.instance.c_str(), id);
      if (FAILED(hr)) return hr;
      ++removed->filterEntries;
    }
  }
  {
    Key key;
    error = key.Open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    if (error == ERROR_SUCCESS) {
      removed->hadKey = true;
      removed->name = Text(key.get(), nullptr);
    } else if (error != ERROR_FILE_NOT_FOUND) {
      return FromRegistry(error);
    }
  }
  if (!removed->hadKey) return S_OK;
  error = DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
  return error == ERROR_SUCCESS ? S_OK : FromRegistry(error);
}
