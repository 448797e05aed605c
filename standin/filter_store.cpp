// The filter mappers' entries in the registry (see filter_store.h for the layout).
#include "standin/filter_store.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/guids.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/guid_strings.h"
#include "standin/registry_session.h"

namespace standin {
namespace {

// The top key under HKEY_CLASSES_ROOT; below it come the category, the instance and then the
// numbered pins.
constexpr const char* kMapperKey = "FilterMapper";
// Four digits keep the name order of the numbered keys their numeric order.
constexpr DWORD kLastNumber = 9999;

// Pads with zeros, so 7 gives "0007". The buffer has room for any 32-bit number, though callers
// keep to kLastNumber.
std::string Numbered(DWORD number) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04u", static_cast<unsigned>(number));
  return text;
}

// Ignores case for ASCII letters alone: "Video" equals "VIDEO", while the bytes of other UTF-8
// characters must match exactly.
bool SameName(const std::string& a, const std::string& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

KeyRef ClassesRoot() {
  KeyRef root;
  PredefinedRoot(HKEY_CLASSES_ROOT, &root);
  return root;
}

std::string CategoryPath(const GUID& category) {
  return std::string(kMapperKey) + "\\" + BracedGuidText(category);
}

// The instance is appended unchecked, so it must already be a single key name. PlaceFor checks the
// names that callers supply, and DefaultPlace uses braced GUID text.
std::string EntryPath(const FilterPlace& place) {
  return CategoryPath(place.category) + "\\" + place.instance;
}

// Runs one transaction's body; its Win32 error becomes an HRESULT.
template <class Body>
HRESULT InTransaction(Body body) noexcept {
  try {
    // Commit is reached only when Begin and the body both succeed, so a body may return at the
    // first error without undoing its earlier writes. Its Win32 code is wrapped on the way out:
    // ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002.
    RegistrySession session;
    LONG error = session.Begin(TransactionKind::Write);
    if (error == ERROR_SUCCESS) error = body(session);
    if (error == ERROR_SUCCESS) error = session.Commit();
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

LONG SetString(RegistrySession& session, const KeyRef& key, const char* name,
               const std::string& text) {
  // The size includes the terminating null, so "abc" is stored as 4 bytes. Code that reads strings
  // back has to allow for it: FindPin strips the terminator and StorePinType adds one before
  // comparing.
  return session.SetValue(key, name, REG_SZ, text.c_str(), text.size() + 1);
}

LONG SetNumber(RegistrySession& session, const KeyRef& key, const char* name, DWORD value) {
  return session.SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

LONG WriteHeader(RegistrySession& session, const KeyRef& entry, REFCLSID clsid,
                 const std::string& name, DWORD merit) {
  LONG error = SetString(session, entry, "", name);
  if (error == ERROR_SUCCESS) error = SetString(session, entry, "CLSID", BracedGuidText(clsid));
  if (error == ERROR_SUCCESS) error = SetNumber(session, entry, "Merit", merit);
  KeyRef pins;
  // Every entry gets a Pins key even when it has no pins, because FindPin fails without one. On an
  // entry that exists, this opens the key and leaves its pins in place.
  if (error == ERROR_SUCCESS) error = session.CreateKey(entry, "Pins", true, &pins);
  return error;
}

// An updated pin keeps the spelling of its name, as a key does.
LONG WritePinValues(RegistrySession& session, const KeyRef& key, const StoredPin& pin,
                    bool withName = true) {
  // With withName false the stored name is left alone, so a pin registered as "Out" and updated as
  // "OUT" stays "Out".
  LONG error = withName ? SetString(session, key, "", pin.name) : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) error = SetNumber(session, key, "Flags", pin.flags);
  if (error == ERROR_SUCCESS) error = SetNumber(session, key, "Instances", pin.instances);
  if (error == ERROR_SUCCESS) {
    error = SetString(session, key, "ConnectsToFilter", BracedGuidText(pin.connectsToFilter));
  }
  if (error == ERROR_SUCCESS) error = SetString(session, key, "ConnectsToPin", pin.connectsToPin);
  return error;
}

LONG WriteType(RegistrySession& session, const KeyRef& types, DWORD number,
               const StoredPinType& type) {
  KeyRef key;
  LONG error = session.CreateKey(types, Numbered(number), true, &key);
  if (error == ERROR_SUCCESS) error = SetString(session, key, "Major", BracedGuidText(type.major));
  if (error == ERROR_SUCCESS) {
    error = SetString(session, key, "Subtype", BracedGuidText(type.subtype));
  }
  return error;
}

// The numbered subkeys of `key`: calls visit(subkey, number) for each until it returns
// something other than ERROR_SUCCESS, and reports the highest number seen.
template <class Visit>
LONG ForEachNumbered(RegistrySession& session, const KeyRef& key, DWORD* highest, Visit visit) {
  *highest = 0;
  // Tells an empty key from one whose highest number is 0: no subkeys give a next number of 0,
  // while "0000" alone gives 1.
  bool any = false;
  for (DWORD index = 0;; ++index) {
    std::string name;
    std::int64_t written = 0;
    // Subkeys are fetched by position, so visit must not add or delete subkeys of `key`; that
    // would shift the positions and make the loop skip or repeat some.
    LONG error = session.EnumKey(key, index, &name, &written);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return error;
    // Base 10 is given explicitly because the names have leading zeros: "0012" must read as 12,
    // not as octal.
    const DWORD number = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
    // Gaps are not filled: with "0000" and "0002" present, the next number is 3. If the visit
    // fails, the value is not yet advanced and must not be used as a next number.
    if (!any || number > *highest) *highest = number;
    any = true;
    KeyRef child;
    error = session.OpenKey(key, name, &child);
    if (error == ERROR_SUCCESS) error = visit(child, number);
    if (error != ERROR_SUCCESS) return error;
  }
  // The next number to use: one past the highest, 0 for none.
  if (any) ++*highest;
  return ERROR_SUCCESS;
}

// The pin key of the named pin, and the number the next pin would take.
LONG FindPin(RegistrySession& session, const KeyRef& entry, const std::string& pinName,
             KeyRef* pins, KeyRef* pin, DWORD* nextNumber) {
  // `pins` is filled before the search, so after ERROR_FILE_NOT_FOUND a caller can tell an absent
  // pin, where `pins` is open, from an absent Pins key. StorePin depends on this.
  LONG error = session.OpenKey(entry, "Pins", pins);
  if (error != ERROR_SUCCESS) return error;
  bool found = false;
  // The visitor keeps returning ERROR_SUCCESS after a match, because stopping early would leave
  // nextNumber short of the highest key.
  error = ForEachNumbered(session, *pins, nextNumber, [&](const KeyRef& child, DWORD) -> LONG {
    DWORD type = 0;
    std::string name;
    const LONG queried = session.QueryValue(child, "", &type, &name);
    // A pin without a stored name is treated as having the empty name rather than as an error.
    if (queried != ERROR_SUCCESS && queried != ERROR_FILE_NOT_FOUND) return queried;
    // The stored name counts its terminator.
    if (!name.empty() && name.back() == '\0') name.pop_back();
    // Names need not be unique, since StoreFilter writes the pins as given; the first match in
    // enumeration order wins.
    if (!found && SameName(name, pinName)) {
      *pin = child;
      found = true;
    }
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return error;
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Removes the category key and FilterMapper when nothing is left under them.
LONG RemoveEmptyParents(RegistrySession& session, const FilterPlace& place) {
  const KeyRef root = ClassesRoot();
  // The category comes first, since FilterMapper can be deleted only once its last category is
  // gone.
  for (const std::string& path : {CategoryPath(place.category), std::string(kMapperKey)}) {
    KeyRef key;
    LONG error = session.OpenKey(root, path, &key);
    // A parent that is already absent needs no work, and the next one up is still tried.
    if (error == ERROR_FILE_NOT_FOUND) continue;
    // ERROR_ACCESS_DENIED ends the walk with success: a category that still holds filters also
    // keeps FilterMapper from being empty.
    if (error == ERROR_SUCCESS) error = session.DeleteKey(key);
    // A key that still has subkeys stays.
    if (error == ERROR_ACCESS_DENIED) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

FilterPlace DefaultPlace(REFCLSID filter) {
  return {CLSID_LegacyAmFilterCategory, BracedGuidText(filter)};
}

HRESULT StoreFilter(const FilterPlace& place, const StoredFilter& filter) noexcept {
  // Numbers run from 0000 to 9999, so 10000 pins fit and 10001 are refused. The same limit holds
  // for the types of each pin, and both are checked before the transaction starts.
  if (filter.pins.size() > kLastNumber + 1) return E_INVALIDARG;
  for (const StoredPin& pin : filter.pins) {
    if (pin.types.size() > kLastNumber + 1) return E_INVALIDARG;
  }
  return InTransaction([&](RegistrySession& session) -> LONG {
    const KeyRef root = ClassesRoot();
    const std::string path = EntryPath(place);
    KeyRef entry;
    // The old entry is deleted as a whole so that no pin or type of it survives under a number the
    // new one does not use. ERROR_FILE_NOT_FOUND is the normal case of a first registration.
    // Deletion and rewriting share one transaction, so a failure in between does not commit the
    // loss of the old entry.
    LONG error = session.OpenKey(root, path, &entry);
    if (error == ERROR_SUCCESS) error = session.DeleteTree(entry);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
    error = session.CreateKey(root, path, true, &entry);
    if (error == ERROR_SUCCESS) {
      error = WriteHeader(session, entry, filter.clsid, filter.name, filter.merit);
    }
    KeyRef pins;
    if (error == ERROR_SUCCESS) error = session.OpenKey(entry, "Pins", &pins);
    // Both loops test the error in their condition, so the first failed write ends them and
    // reaches the return below.
    for (std::size_t p = 0; error == ERROR_SUCCESS && p < filter.pins.size(); ++p) {
      const StoredPin& pin = filter.pins[p];
      KeyRef pinKey, types;
      error = session.CreateKey(pins, Numbered(static_cast<DWORD>(p)), true, &pinKey);
      if (error == ERROR_SUCCESS) error = WritePinValues(session, pinKey, pin);
      // Created even for a pin without types, which gives each pin the same shape as one added by
      // StorePin.
      if (error == ERROR_SUCCESS) error = session.CreateKey(pinKey, "Types", true, &types);
      for (std::size_t t = 0; error == ERROR_SUCCESS && t < pin.types.size(); ++t) {
        error = WriteType(session, types, static_cast<DWORD>(t), pin.types[t]);
      }
    }
    return error;
  });
}

HRESULT StoreFilterHeader(const FilterPlace& place, REFCLSID clsid, const std::string& name,
                          DWORD merit) noexcept {
  return InTransaction([&](RegistrySession& session) -> LONG {
    KeyRef entry;
    // Unlike StoreFilter, this deletes nothing first: an existing entry is opened and its header
    // rewritten, so its pins remain.
    LONG error = session.CreateKey(ClassesRoot(), EntryPath(place), true, &entry);
    return error == ERROR_SUCCESS ? WriteHeader(session, entry, clsid, name, merit) : error;
  });
}

HRESULT RemoveFilter(const FilterPlace& place) noexcept {
  return InTransaction([&](RegistrySession& session) -> LONG {
    KeyRef entry;
    LONG error = session.OpenKey(ClassesRoot(), EntryPath(place), &entry);
    // The entry must go before its parents are tried, because a category that still contains it
    // would not be deleted.
    if (error == ERROR_SUCCESS) error = session.DeleteTree(entry);
    return error == ERROR_SUCCESS ? RemoveEmptyParents(session, place) : error;
  });
}

HRESULT StorePin(const FilterPlace& place, const StoredPin& pin) noexcept {
  return InTransaction([&](RegistrySession& session) -> LONG {
    KeyRef entry, pins, pinKey;
    DWORD next = 0;
    LONG error = session.OpenKey(ClassesRoot(), EntryPath(place), &entry);
    if (error == ERROR_SUCCESS) error = FindPin(session, entry, pin.name, &pins, &pinKey, &next);
    // The pin exists: its flags, instance count and connections are overwritten, and its Types key
    // is not touched.
    if (error == ERROR_SUCCESS) return WritePinValues(session, pinKey, pin, false);
    // ERROR_FILE_NOT_FOUND leads to a new pin only if Pins was opened. An id of 0 means that the
    // filter's entry or its Pins key is missing, and the error goes back to the caller.
    if (error != ERROR_FILE_NOT_FOUND || pins.id == 0) return error;
    // Number 9999 is still used and 10000 is refused, even if lower numbers are free. The code
    // reaches the caller as 0x80070057, which equals E_INVALIDARG.
    if (next > kLastNumber) return ERROR_INVALID_PARAMETER;
    KeyRef types;
    error = session.CreateKey(pins, Numbered(next), true, &pinKey);
    if (error == ERROR_SUCCESS) error = session.CreateKey(pinKey, "Types", true, &types);
    return error == ERROR_SUCCESS ? WritePinValues(session, pinKey, pin) : error;
  });
}

HRESULT StorePinType(const FilterPlace& place, const std::string& pin,
                     const StoredPinType& type) noexcept {
  return InTransaction([&](RegistrySession& session) -> LONG {
    KeyRef entry, pins, pinKey, types;
    DWORD next = 0;
    LONG error = session.OpenKey(ClassesRoot(), EntryPath(place), &entry);
    if (error == ERROR_SUCCESS) error = FindPin(session, entry, pin, &pins, &pinKey, &next);
    if (error == ERROR_SUCCESS) error = session.CreateKey(pinKey, "Types", true, &types);
    if (error != ERROR_SUCCESS) return error;
    // The terminator is appended because stored strings are read back with theirs; without it no
    // comparison would match and each call would add a duplicate type.
    const std::string major = BracedGuidText(type.major) + '\0';
    const std::string subtype = BracedGuidText(type.subtype) + '\0';
    bool present = false;
    // `next` held the next pin number from FindPin; from here on it is the next type number.
    error = ForEachNumbered(session, types, &next, [&](const KeyRef& child, DWORD) -> LONG {
      DWORD kind = 0;
      std::string storedMajor, storedSubtype;
      LONG queried = session.QueryValue(child, "Major", &kind, &storedMajor);
      if (queried == ERROR_SUCCESS) {
        queried = session.QueryValue(child, "Subtype", &kind, &storedSubtype);
      }
      // A missing value leaves its string empty, which cannot equal a text that has at least a
      // terminator, so an incomplete type key is passed over.
      if (queried != ERROR_SUCCESS && queried != ERROR_FILE_NOT_FOUND) return queried;
      present |= storedMajor == major && storedSubtype == subtype;
      return ERROR_SUCCESS;
    });
    // When the type is already there, error is ERROR_SUCCESS, so the call succeeds without
    // writing.
    if (error != ERROR_SUCCESS || present) return error;
    if (next > kLastNumber) return ERROR_INVALID_PARAMETER;
    return WriteType(session, types, next, type);
  });
}

HRESULT RemovePin(const FilterPlace& place, const std::string& pin) noexcept {
  return InTransaction([&](RegistrySession& session) -> LONG {
    KeyRef entry, pins, pinKey;
    DWORD next = 0;
    LONG error = session.OpenKey(ClassesRoot(), EntryPath(place), &entry);
    if (error == ERROR_SUCCESS) error = FindPin(session, entry, pin, &pins, &pinKey, &next);
    // The remaining pins keep their numbers: removing "0001" of three leaves "0000" and "0002",
    // and the next pin added becomes "0003".
    return error == ERROR_SUCCESS ? session.DeleteTree(pinKey) : error;
  });
}

}  // namespace standin
