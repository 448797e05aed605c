// Fakes of both generations of the filter mapper: each records every call it gets, one line
// per call with its arguments as text (identifiers by their names where the tests know them),
// and answers from a table the test sets (by method name; S_OK for anything not in it). With
// `failAtCall` set, the call of that number (1 is the first) answers `failure` instead.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/mapper_interfaces.h"
#include "platform/result_codes.h"
#include "tests/support/fake_unknown.h"

// Answers and the record of calls, shared by the two fakes.
struct MapperScript {
  std::map<std::string, HRESULT> answers;  // by method name
  int failAtCall = 0;
  HRESULT failure = E_FAIL;
  std::vector<std::string> calls;

  HRESULT Answer(const std::string& method, std::string call);
};

class FakeFilterMapper2 final : public IFilterMapper2, public FakeRefCount {
 public:
  MapperScript script;
  REGFILTER2 lastRecord{};  // what the last RegisterFilter was given (pointers not owned)

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                             REFCLSID filter) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                           const CLSID* category, LPCOLESTR instance,
                                           const REGFILTER2* record) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD,
                                                const GUID*, const REGPINMEDIUM*, const CLSID*,
                                                BOOL, BOOL, DWORD, const GUID*,
                                                const REGPINMEDIUM*,
                                                const CLSID*) noexcept override;
};

class FakeFilterMapper final : public IFilterMapper, public FakeRefCount {
 public:
  MapperScript script;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID filter, LPCWSTR name,
                                           DWORD merit) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output,
                                        BOOL zero, BOOL many, CLSID connectsToFilter,
                                        LPCWSTR connectsToPin) noexcept override;
  HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major,
                                            CLSID subtype) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) noexcept override;
  HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID,
                                                BOOL, BOOL, CLSID, CLSID) noexcept override;
};

// An identifier as the fakes write it: the name of a well-known one, else its braced text.
std::string IdentifierName(REFGUID id);
