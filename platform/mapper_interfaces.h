// The filter mapper in its two generations, through which filters enter the platform's
// registry of filters, pins and media types.
#pragma once

#include "platform/records.h"
#include "platform/unknown.h"

// Returned by the mappers' enumeration methods, which this system never calls.
struct IMoniker;
struct IEnumMoniker;
struct IEnumRegFilters;

// Registers a filter piecemeal: RegisterFilter first, then RegisterPin for each pin, then
// RegisterPinType for each type of that pin. The calls are tied together only by the class
// identifier and pin name passed again each time. Identifiers travel by value, 16 bytes each, so
// turning one into a reference would change the argument layout the platform expects.
struct IFilterMapper : IUnknown {
  INTERFACE_METHOD(HRESULT) RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) = 0;
  INTERFACE_METHOD(HRESULT) RegisterFilterInstance(CLSID clsid, LPCWSTR Name, CLSID* MRId) = 0;
  INTERFACE_METHOD(HRESULT) RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput,
                                        BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
                                        LPCWSTR ConnectsToPin) = 0;
  // strName must repeat the Name given to RegisterPin, since it selects the pin that receives the
  // type pair.
  INTERFACE_METHOD(HRESULT) RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                            CLSID clsSubType) = 0;
  INTERFACE_METHOD(HRESULT) UnregisterFilter(CLSID Filter) = 0;
  INTERFACE_METHOD(HRESULT) UnregisterFilterInstance(CLSID MRId) = 0;
  INTERFACE_METHOD(HRESULT) UnregisterPin(CLSID Filter, LPCWSTR Name) = 0;
  INTERFACE_METHOD(HRESULT) EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit,
                                                BOOL bInputNeeded, CLSID clsInMaj,
                                                CLSID clsInSub, BOOL bRender, BOOL bOututNeeded,
                                                CLSID clsOutMaj, CLSID clsOutSub) = 0;

 protected:
  ~IFilterMapper() = default;
};

// Takes the whole description, pins and types included, in one RegisterFilter call through
// REGFILTER2. It does not derive from IFilterMapper, so a pointer to one can't be cast to the
// other; query for it.
struct IFilterMapper2 : IUnknown {
  INTERFACE_METHOD(HRESULT) CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                           LPCWSTR Description) = 0;
  // The category comes first here but fourth in RegisterFilter. A null category stands for
  // CLSID_LegacyAmFilterCategory, so both calls must name the same one for the removal to find the
  // entry.
  INTERFACE_METHOD(HRESULT) UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                             REFCLSID Filter) = 0;
  INTERFACE_METHOD(HRESULT) RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                           IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                           LPCOLESTR szInstance, const REGFILTER2* prf2) = 0;
  INTERFACE_METHOD(HRESULT) EnumMatchingFilters(
      IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
      DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
      const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
      const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;

 protected:
  ~IFilterMapper2() = default;
};
