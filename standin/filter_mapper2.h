// FilterMapper2: the stand-in's IFilterMapper2 (CLSID_FilterMapper2). What it registers goes
// to the registry in filter_store.h's layout, where the old mapper (filter_mapper.h) and
// other processes see it. No state of its own; all methods are thread-safe.
//
// RegisterFilter takes a REGFILTER2 of version 1 (pins as REGFILTERPINS) or 2 (pins as
// REGFILTERPINS2; their mediums and pin categories are not kept) and replaces any entry of
// the same place (category, instance name). Null pointers where a record or name is needed
// answer E_POINTER; a null connects-to-filter, connects-to-pin or subtype pointer reads as
// GUID_NULL or the empty name; another version, or an instance name that is empty or holds a
// backslash, is E_INVALIDARG. There are no monikers here: a non-null ppMoniker answers
// E_NOTIMPL and registers nothing. UnregisterFilter answers 0x80070002 for a filter that is
// not registered at that place. CreateCategory and EnumMatchingFilters, which the system does
// not use, answer E_NOTIMPL.
#pragma once

#include "platform/mapper_interfaces.h"
#include "standin/com_object.h"

namespace standin {

class FilterMapper2 final : public ComObject<FilterMapper2, IFilterMapper2> {
 public:
  // The creation function of CoCreateInstance's class table: refuses aggregation; on success
  // *object holds the caller's one reference.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

  // IFilterMapper2
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                           LPCWSTR Description) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                             REFCLSID Filter) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                           const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                           const REGFILTER2* prf2) noexcept override;
  HRESULT STDMETHODCALLTYPE
  EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                      BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                      const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                      BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                      const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) noexcept override;

 private:
  friend ComObject;  // deletes the mapper when its last reference goes

  FilterMapper2() noexcept;
  ~FilterMapper2();
};

}  // namespace standin
