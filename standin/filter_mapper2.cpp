// The stand-in's IFilterMapper2 (see filter_mapper2.h).
#include "standin/filter_mapper2.h"

#include <new>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/filter_store.h"
#include "standin/test_probes.h"
#include "standin/unicode_text.h"

namespace standin {
namespace {

// Lets optional GUID pointers in the caller's records be stored as plain values.
GUID GuidOrNull(const GUID* guid) noexcept { return guid ? *guid : GUID_NULL; }

// The types of a pin; E_POINTER for a list that is missing.
HRESULT ReadTypes(UINT count, const REGPINTYPES* types, StoredPin* pin) {
  // A null list is accepted when the count is 0, so a pin without media types is valid.
  if (count > 0 && !types) return E_POINTER;
  for (UINT t = 0; t < count; ++t) {
    pin->types.push_back({GuidOrNull(types[t].clsMajorType), GuidOrNull(types[t].clsMinorType)});
  }
  return S_OK;
}

// Appends the pins in array order, which StoreFilter later turns into key numbers. On failure the
// filter may hold the pins read so far, so the caller must drop it rather than store it.
HRESULT ReadFirstVersionPins(ULONG count, const REGFILTERPINS* pins, StoredFilter* filter) {
  if (count > 0 && !pins) return E_POINTER;
  for (ULONG p = 0; p < count; ++p) {
    const REGFILTERPINS& source = pins[p];
    if (!source.strName) return E_POINTER;
    StoredPin pin;
    pin.name = WideToUtf8(source.strName);
    // Packs the four BOOLs into the same flag word that version 2 records carry in dwFlags, so
    // both versions are stored alike. Version 1 has no instance count, so pin.instances keeps its
    // default.
    pin.flags = (source.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                (source.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                (source.bZero ? REG_PINFLAG_B_ZERO : 0) | (source.bMany ? REG_PINFLAG_B_MANY : 0);
    pin.connectsToFilter = GuidOrNull(source.clsConnectsToFilter);
    pin.connectsToPin = WideToUtf8(source.strConnectsToPin);
    const HRESULT hr = ReadTypes(source.nMediaTypes, source.lpMediaType, &pin);
    if (FAILED(hr)) return hr;
    filter->pins.push_back(std::move(pin));
  }
  return S_OK;
}

// These records carry no pin name, so pin.name stays empty and there is no name to check for null.
// The flags are taken over as they are given.
HRESULT ReadSecondVersionPins(ULONG count, const REGFILTERPINS2* pins, StoredFilter* filter) {
  if (count > 0 && !pins) return E_POINTER;
  for (ULONG p = 0; p < count; ++p) {
    const REGFILTERPINS2& source = pins[p];
    StoredPin pin;
    pin.flags = source.dwFlags;
    pin.instances = source.cInstances;
    const HRESULT hr = ReadTypes(source.nMediaTypes, source.lpMediaType, &pin);
    if (FAILED(hr)) return hr;
    filter->pins.push_back(std::move(pin));
  }
  return S_OK;
}

// The entry's place; E_INVALIDARG for an instance name that cannot be a key name.
HRESULT PlaceFor(const CLSID* category, LPCOLESTR instance, REFCLSID filter, FilterPlace* place) {
  *place = DefaultPlace(filter);
  // The category and the instance name override the default independently: a null category with
  // instance "A" gives the legacy category and "A", while a null instance keeps the filter's
  // braced identifier.
  if (category) place->category = *category;
  if (instance) {
    place->instance = WideToUtf8(instance);
    // The name becomes one component of a registry path. A backslash would split it, so "a\b"
    // would mean a key b below a key a, and an empty name would leave no component for the entry.
    if (place->instance.empty() || place->instance.find('\\') != std::string::npos) {
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT FilterMapper2::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) FilterMapper2;
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's.
  *object = made;
  return S_OK;
}

FilterMapper2::FilterMapper2() noexcept : ComObject(nullptr, 1) { ObjectCreated(); }

FilterMapper2::~FilterMapper2() { ObjectDestroyed(); }

IUnknown* FilterMapper2::Lookup(REFIID riid) noexcept {
  return riid == IID_IFilterMapper2 ? static_cast<IFilterMapper2*>(this) : nullptr;
}

HRESULT FilterMapper2::CreateCategory(REFCLSID, DWORD, LPCWSTR) noexcept { return E_NOTIMPL; }

HRESULT FilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                        REFCLSID Filter) noexcept {
  try {
    FilterPlace place;
    const HRESULT hr = PlaceFor(pclsidCategory, szInstance, Filter, &place);
    return FAILED(hr) ? hr : RemoveFilter(place);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                      const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                      const REGFILTER2* prf2) noexcept {
  // Refused before any other argument is looked at. Callers that want the filter registered must
  // pass null here.
  if (ppMoniker) {
    *ppMoniker = nullptr;
    return E_NOTIMPL;
  }
  if (!Name || !prf2) return E_POINTER;
  try {
    FilterPlace place;
    HRESULT hr = PlaceFor(pclsidCategory, szInstance, clsidFilter, &place);
    if (FAILED(hr)) return hr;
    // The whole record is gathered in memory before StoreFilter opens a transaction, so a bad pin
    // late in the list fails the call while an entry already registered at this place stays as it
    // was.
    StoredFilter filter;
    filter.clsid = clsidFilter;
    filter.name = WideToUtf8(Name);
    filter.merit = prf2->dwMerit;
    // The version tells which members of the REGFILTER2 are filled in: cPins and rgPins, or cPins2
    // and rgPins2. Reading the other pair would treat the records as the wrong structure.
    if (prf2->dwVersion == 1) {
      hr = ReadFirstVersionPins(prf2->cPins, prf2->rgPins, &filter);
    } else if (prf2->dwVersion == 2) {
      hr = ReadSecondVersionPins(prf2->cPins2, prf2->rgPins2, &filter);
    } else {
      hr = E_INVALIDARG;
    }
    return FAILED(hr) ? hr : StoreFilter(place, filter);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FilterMapper2::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD,
                                           const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL,
                                           BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                           const CLSID*) noexcept {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

}  // namespace standin
