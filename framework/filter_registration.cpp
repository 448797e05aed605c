#include "framework/filter_registration.h"

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"

namespace {

// A filter or pin the mapper does not know: while unregistering nothing was there to remove,
// which is success; while registering it is the failure it says.
HRESULT CountMissingAsSuccess(HRESULT hr, BOOL doRegister) noexcept {
  return !doRegister && hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// The identifier a record's pointer designates; a record that leaves it out means none.
const CLSID& OrNull(const CLSID* id) noexcept { return id ? *id : GUID_NULL; }

HRESULT RegisterPinsWithOldMapper(const FilterSetupData& setup, IFilterMapper* mapper) noexcept {
  HRESULT hr = S_OK;
  for (ULONG p = 0; p < setup.pinCount && SUCCEEDED(hr); ++p) {
    const REGFILTERPINS& pin = setup.pins[p];
    hr = mapper->RegisterPin(*setup.classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                             pin.bMany, OrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
    for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      hr = mapper->RegisterPinType(*setup.classId, pin.strName, OrNull(type.clsMajorType),
                                   OrNull(type.clsMinorType));
    }
  }
  return hr;
}

}  // namespace

HRESULT RegisterFilterWithMapper(const FilterSetupData* setup, IFilterMapper2* mapper,
                                 BOOL doRegister) noexcept {
  if (!setup) return S_FALSE;
  HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->classId);
  if (doRegister) {
    REGFILTER2 record{};
    record.dwVersion = 1;  // the pins are REGFILTERPINS records
    record.dwMerit = setup->merit;
    record.cPins = setup->pinCount;
    record.rgPins = setup->pins;
    // Replaces what the unregistration found, so its result no longer matters.
    hr = mapper->RegisterFilter(*setup->classId, setup->name, nullptr, nullptr, nullptr, &record);
  }
  return CountMissingAsSuccess(hr, doRegister);
}

HRESULT RegisterFilterWithOldMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                    BOOL doRegister) noexcept {
  if (!setup) return S_FALSE;
  HRESULT hr = mapper->UnregisterFilter(*setup->classId);
  if (doRegister) {
    hr = mapper->RegisterFilter(*setup->classId, setup->name, setup->merit);
    if (SUCCEEDED(hr)) hr = RegisterPinsWithOldMapper(*setup, mapper);
  }
  return CountMissingAsSuccess(hr, doRegister);
}

HRESULT UpdateFilterWithOldMapper(const FilterSetupData* setup, BOOL doRegister) noexcept {
  // A thread already in an apartment of another kind gets RPC_E_CHANGED_MODE here; the mapper
  // can still be created there, but that CoInitialize must not be balanced.
  const HRESULT initialized = CoInitialize(nullptr);
  HRESULT hr = S_OK;
  {
    ComPtr<IFilterMapper> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          mapper.put_void());
    if (SUCCEEDED(hr)) hr = RegisterFilterWithOldMapper(setup, mapper.get(), doRegister);
    // The mapper goes before its module may be unloaded.
  }
  CoFreeUnusedLibraries();
  if (SUCCEEDED(initialized)) CoUninitialize();
  // The routine counted the mapper's "not found" already. A mapper that cannot be created,
  // whatever it answers, is no sign that nothing was there to remove: its failure stands.
  return hr;
}
