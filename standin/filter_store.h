// Internal to the stand-in: where both filter mappers keep what they are given, in the
// registry, so that every process sees it and each generation sees the other's entries.
//
// Layout (all under HKEY_CLASSES_ROOT; identifiers as braced upper-case text, strings in the
// ANSI code page, UTF-8, each REG_SZ counting its terminator):
//
//   FilterMapper\{category}\{instance}       one filter's entry
//       (default)          REG_SZ     the filter's friendly name
//       CLSID              REG_SZ     the filter's class identifier
//       Merit              REG_DWORD  its merit
//       Pins\NNNN          one key per pin; NNNN is a four-digit decimal number that keeps
//                          the pins in the order they were registered (subkeys enumerate in
//                          name order); numbers of removed pins are not reused
//           (default)        REG_SZ     the pin's name (empty for a pin that came in a
//                                       version 2 record, which names none)
//           Flags            REG_DWORD  REG_PINFLAG_B_ZERO, _B_RENDERER, _B_MANY, _B_OUTPUT
//           Instances        REG_DWORD  the version 2 record's cInstances, else 0
//           ConnectsToFilter REG_SZ     class identifier (GUID_NULL when none was given)
//           ConnectsToPin    REG_SZ     pin name (empty when none was given)
//           Types\NNNN       one key per media type, numbered like the pins
//               Major        REG_SZ     major type
//               Subtype      REG_SZ     subtype (GUID_NULL when none was given)
//
// {category} is CLSID_LegacyAmFilterCategory for everything the old mapper registers and for
// IFilterMapper2 calls that name no category; {instance} is the filter's class identifier
// unless IFilterMapper2 was given an instance name. The Pins key always exists, possibly
// empty. A category key, and FilterMapper itself, go when their last entry goes.
//
// A filter has at most 10000 pins and a pin at most 10000 types (numbers 0000 to 9999); more
// is E_INVALIDARG.
//
// Every function is one registry transaction (a failure leaves the entry as it was) and
// answers S_OK, HRESULT_FROM_WIN32 of the registry's error, 0x80070002 (ERROR_FILE_NOT_FOUND)
// for a filter or pin that is not registered, or E_OUTOFMEMORY.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace standin {

struct StoredPinType {
  GUID major;
  GUID subtype;
};

struct StoredPin {
  std::string name;
  DWORD flags = 0;
  DWORD instances = 0;
  GUID connectsToFilter{};
  std::string connectsToPin;
  std::vector<StoredPinType> types;
};

struct StoredFilter {
  CLSID clsid{};
  std::string name;
  DWORD merit = 0;
  std::vector<StoredPin> pins;
};

// The entry's place: category and instance name.
struct FilterPlace {
  GUID category;
  std::string instance;
};

// The place of a filter registered without category or instance name.
FilterPlace DefaultPlace(REFCLSID filter);

// Replaces the entry with exactly this filter.
HRESULT StoreFilter(const FilterPlace& place, const StoredFilter& filter) noexcept;
// The old mapper's RegisterFilter: sets name, class and merit, keeping the pins of an entry
// that exists.
HRESULT StoreFilterHeader(const FilterPlace& place, REFCLSID clsid, const std::string& name,
                          DWORD merit) noexcept;
HRESULT RemoveFilter(const FilterPlace& place) noexcept;
// Adds the pin (without its types), or updates flags and connections of the pin of that name
// (compared as key names are), keeping its types and the spelling of its name.
HRESULT StorePin(const FilterPlace& place, const StoredPin& pin) noexcept;
// Adds the type to the named pin unless it has it already.
HRESULT StorePinType(const FilterPlace& place, const std::string& pin,
                     const StoredPinType& type) noexcept;
HRESULT RemovePin(const FilterPlace& place, const std::string& pin) noexcept;

}  // namespace standin
