// Small helpers for the registration tool's reading of the registry through the Reg...A
// functions: a key holder, a key's subkeys and its string values. Shared by the listing and
// the removal of what is registered (registration_listing.h, registration_removal.h).
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/result_codes.h"

namespace registry_reading {

// Closes the registry key it holds when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  LONG Open(HKEY parent, const std::string& name) {
    return RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Each Reg...A call is a transaction of its own, so a key found by one call may be gone by the
// next: another program unregistered it meanwhile (not found), or deleted the key being read
// (deleted). Such a key is skipped, not a registry that cannot be read.
inline bool GoneMeanwhile(LONG error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_KEY_DELETED;
}

// The key's subkeys in the registry's order.
inline LONG Subkeys(HKEY key, std::vector<std::string>* names) {
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof(name);
    const LONG error = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    names->emplace_back(name, length);
  }
}

// Calls `visit(category, instance, entry)` for each entry of the filter mapper
// (HKEY_CLASSES_ROOT\FilterMapper\<category>\<instance>, `entry` that key, open for reading) in
// the registry's order, skipping the keys gone meanwhile. ERROR_SUCCESS (also for no mapper
// key), or the first failure to read, or of `visit`, that is not a key gone meanwhile.
// *categories, when given, is how many categories were found.
template <class Visit>
LONG ForEachMapperEntry(Visit visit, std::size_t* categories = nullptr) {
  Key mapper;
  LONG error = mapper.Open(HKEY_CLASSES_ROOT, "FilterMapper");
  std::vector<std::string> names;
  if (error == ERROR_SUCCESS) error = Subkeys(mapper.get(), &names);
  if (categories) *categories = names.size();
  if (GoneMeanwhile(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& category : names) {
    Key categoryKey;
    std::vector<std::string> instances;
    error = categoryKey.Open(mapper.get(), category);
    if (error == ERROR_SUCCESS) error = Subkeys(categoryKey.get(), &instances);
    if (GoneMeanwhile(error)) continue;
    if (error != ERROR_SUCCESS) return error;
    for (const std::string& instance : instances) {
      Key entry;
      error = entry.Open(categoryKey.get(), instance);
      if (error == ERROR_SUCCESS) error = visit(category, instance, entry.get());
      if (GoneMeanwhile(error)) continue;
      if (error != ERROR_SUCCESS) return error;
    }
  }
  return ERROR_SUCCESS;
}

// A REG_SZ value as text ("" when it is missing or of another type).
inline std::string Text(HKEY key, const char* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return "";
  }
  std::string value(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  value.resize(size);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

}  // namespace registry_reading
