// FilterMapper: the stand-in's IFilterMapper (CLSID_FilterMapper), the old generation of the
// mapper. Its entries are those of FilterMapper2 (filter_store.h), always in
// CLSID_LegacyAmFilterCategory under the filter's class identifier, so each generation sees
// and removes the other's. No state of its own; all methods are thread-safe.
//
// RegisterFilter sets the entry's name and merit, keeping the pins of one that exists;
// RegisterPin adds a pin, or updates the flags and connections of the pin of that name
// (names compare as registry key names do), keeping its types and its name's spelling;
// RegisterPinType adds a media type to a pin unless it has it. RegisterPin and
// RegisterPinType for a filter or pin that is not registered, UnregisterFilter and
// UnregisterPin for one that is not, answer 0x80070002.
// A null name answers E_POINTER. RegisterFilterInstance, UnregisterFilterInstance and
// EnumMatchingFilters, which the system does not use, answer E_NOTIMPL.
#pragma once

#include "platform/mapper_interfaces.h"
#include "standin/com_object.h"

namespace standin {

class FilterMapper final : public ComObject<FilterMapper, IFilterMapper> {
 public:
  // The creation function of CoCreateInstance's class table: refuses aggregation; on success
  // *object holds the caller's one reference.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

  // IFilterMapper
  HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR Name,
                                           DWORD dwMerit) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID clsid, LPCWSTR Name,
                                                   CLSID* MRId) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput,
                                        BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
                                        LPCWSTR ConnectsToPin) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                            CLSID clsSubType) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID Filter) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID MRId) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID Filter, LPCWSTR Name) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit,
                                                BOOL bInputNeeded, CLSID clsInMaj, CLSID clsInSub,
                                                BOOL bRender, BOOL bOututNeeded, CLSID clsOutMaj,
                                                CLSID clsOutSub) noexcept override;

 private:
  friend ComObject;  // deletes the mapper when its last reference goes

  FilterMapper() noexcept;
  ~FilterMapper();
};

}  // namespace standin
