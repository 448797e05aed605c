// The stand-in's IFilterMapper (see filter_mapper.h).
#include "standin/filter_mapper.h"

#include <new>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/filter_store.h"
#include "standin/test_probes.h"
#include "standin/unicode_text.h"

namespace standin {
namespace {

// Runs a method's body, turning an allocation failure into E_OUTOFMEMORY.
template <class Body>
HRESULT Guarded(Body body) noexcept {
  // The methods that call this are noexcept, so a bad_alloc from converting text or building a
  // StoredPin would end the process if it went past this point.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT FilterMapper::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) FilterMapper;
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's.
  *object = made;
  return S_OK;
}

// The count starts at 1, so Create hands the object over without a further AddRef. ObjectCreated
// here and ObjectDestroyed in the destructor must stay paired.
FilterMapper::FilterMapper() noexcept : ComObject(nullptr, 1) { ObjectCreated(); }

FilterMapper::~FilterMapper() { ObjectDestroyed(); }

IUnknown* FilterMapper::Lookup(REFIID riid) noexcept {
  // No reference is taken here, and null means the identifier is not this interface.
  return riid == IID_IFilterMapper ? static_cast<IFilterMapper*>(this) : nullptr;
}

HRESULT FilterMapper::RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) noexcept {
  if (!Name) return E_POINTER;
  return Guarded(
      [&] { return StoreFilterHeader(DefaultPlace(clsid), clsid, WideToUtf8(Name), dwMerit); });
}

HRESULT FilterMapper::RegisterFilterInstance(CLSID, LPCWSTR, CLSID* MRId) noexcept {
  // The result is cleared although the call fails, so a caller that ignores the code does not read
  // an uninitialised identifier.
  if (MRId) *MRId = GUID_NULL;
  return E_NOTIMPL;
}

HRESULT FilterMapper::RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput,
                                  BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
                                  LPCWSTR ConnectsToPin) noexcept {
  if (!Name) return E_POINTER;
  return Guarded([&] {
    StoredPin pin;
    pin.name = WideToUtf8(Name);
    // Any nonzero BOOL counts as true: bRendered = 1 and bMany = 5 give REG_PINFLAG_B_RENDERER |
    // REG_PINFLAG_B_MANY.
    pin.flags = (bRendered ? REG_PINFLAG_B_RENDERER : 0) | (bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                (bZero ? REG_PINFLAG_B_ZERO : 0) | (bMany ? REG_PINFLAG_B_MANY : 0);
    pin.connectsToFilter = ConnectsToFilter;
    // Unlike Name, ConnectsToPin may be null, which reads as the empty name.
    pin.connectsToPin = WideToUtf8(ConnectsToPin);
    return StorePin(DefaultPlace(Filter), pin);
  });
}

HRESULT FilterMapper::RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                      CLSID clsSubType) noexcept {
  if (!strName) return E_POINTER;
  return Guarded([&] {
    return StorePinType(DefaultPlace(clsFilter), WideToUtf8(strName), {clsMajorType, clsSubType});
  });
}

HRESULT FilterMapper::UnregisterFilter(CLSID Filter) noexcept {
  // Guarded is needed although RemoveFilter handles its own allocation failures, because
  // DefaultPlace builds a string before that call begins.
  return Guarded([&] { return RemoveFilter(DefaultPlace(Filter)); });
}

HRESULT FilterMapper::UnregisterFilterInstance(CLSID) noexcept { return E_NOTIMPL; }

HRESULT FilterMapper::UnregisterPin(CLSID Filter, LPCWSTR Name) noexcept {
  if (!Name) return E_POINTER;
  // Removes one pin with its types; the filter's entry stays, even when this was its last pin.
  return Guarded([&] { return RemovePin(DefaultPlace(Filter), WideToUtf8(Name)); });
}

HRESULT FilterMapper::EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL, CLSID, CLSID, BOOL,
                                          BOOL, CLSID, CLSID) noexcept {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

}  // namespace standin
