/*
 * Fakes of the two filter mapper interfaces that register nothing: they turn calls into text and
 * answer as a test has scripted. A method formats its call, with the arguments or by name alone,
 * and hands it to the script, which logs it and picks the HRESULT. Identifiers, strings and flags
 * go through shared helpers, so the log lines of both fakes read alike.
 */
#include "tests/support/fake_mapper.h"

#include <cstdio>

#include "platform/guids.h"

namespace {

const CLSID kWrapperClass = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

// Keeps the low byte of each character, so only ASCII text comes through unchanged. Null gives
// (null) without quotes, which keeps it apart from an empty string, logged as a pair of quotes.
std::string Narrow(LPCWSTR text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (; *text; ++text) out += static_cast<char>(*text);
  return out + "\"";
}

// BOOL is an integer, so any nonzero value, such as -1, prints as TRUE.
std::string Flag(BOOL value) { return value ? "TRUE" : "FALSE"; }

// Shared by both fakes: self supplies the reference count and part is the interface pointer handed
// out. A successful answer adds one reference, which the caller must release.
template <class Self>
HRESULT AnswerMapper(Self* self, IUnknown* part, REFIID own, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == own) {
    *out = part;
    self->AddRefImpl();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// Compares by value and falls back to the braced hexadecimal form, so an identifier missing from
// the table can still be told apart in the log.
std::string IdentifierName(REFGUID id) {
  struct Known {
    const GUID* id;
    const char* name;
  };
  const Known known[] = {
      {&GUID_NULL, "GUID_NULL"},
      {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
      {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},
      {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
      {&MEDIASUBTYPE_WAVE, "MEDIASUBTYPE_WAVE"},
      {&kWrapperClass, "wrapper"},
  };
  for (const Known& k : known) {
    if (*k.id == id) return k.name;
  }
  // The braced form takes 38 characters and the terminator, so 40 bytes are enough.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// The call is logged before its answer is chosen, so a failing call appears in the log too, and
// the size of the log is the number of this call, counted from 1. With failAtCall at 3, the third
// call returns failure whatever answers holds for it, and the fourth is answered normally again.
HRESULT MapperScript::Answer(const std::string& method, std::string call) {
  calls.push_back(std::move(call));
  if (failAtCall != 0 && static_cast<int>(calls.size()) == failAtCall) return failure;
  // The key is the bare method name, so one scripted answer covers every call of that method,
  // whatever its arguments.
  const auto answer = answers.find(method);
  return answer == answers.end() ? S_OK : answer->second;
}

HRESULT FakeFilterMapper2::QueryInterface(REFIID iid, void** out) noexcept {
  return AnswerMapper(this, this, IID_IFilterMapper2, iid, out);
}

HRESULT FakeFilterMapper2::CreateCategory(REFCLSID, DWORD, LPCWSTR) noexcept {
  return script.Answer("CreateCategory", "CreateCategory");
}

// A null category is logged as null but a null instance as (null), so expected text must tell them
// apart: UnregisterFilter(null, (null), wrapper).
HRESULT FakeFilterMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                            REFCLSID filter) noexcept {
  return script.Answer("UnregisterFilter",
                       "UnregisterFilter(" + (category ? IdentifierName(*category) : "null") +
                           ", " + Narrow(instance) + ", " + IdentifierName(filter) + ")");
}

HRESULT FakeFilterMapper2::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                          const CLSID* category, LPCOLESTR instance,
                                          const REGFILTER2* record) noexcept {
  // The parenthesis stays open here; both branches below close it after adding the record part.
  // The moniker is logged only as given or null, and nothing is written through it.
  std::string call = "RegisterFilter(" + IdentifierName(filter) + ", " + Narrow(name) + ", " +
                     (moniker ? "moniker" : "null") + ", " +
                     (category ? IdentifierName(*category) : "null") + ", " + Narrow(instance);
  if (record) {
    // A call with a null record skips this, leaving lastRecord as it was before.
    lastRecord = *record;
    char text[64];
    // With every number at its 32-bit maximum this text is 54 characters, so it fits the buffer.
    std::snprintf(text, sizeof(text), ", version %u merit 0x%X pins %u)",
                  static_cast<unsigned>(record->dwVersion), static_cast<unsigned>(record->dwMerit),
                  static_cast<unsigned>(record->cPins));
    call += text;
  } else {
    call += ", null)";
  }
  return script.Answer("RegisterFilter", call);
}

// Logged by name alone, and the enumerator pointer is left unwritten even when the answer is S_OK.
HRESULT FakeFilterMapper2::EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD,
                                               const GUID*, const REGPINMEDIUM*, const CLSID*,
                                               BOOL, BOOL, DWORD, const GUID*,
                                               const REGPINMEDIUM*, const CLSID*) noexcept {
  return script.Answer("EnumMatchingFilters", "EnumMatchingFilters");
}

HRESULT FakeFilterMapper::QueryInterface(REFIID iid, void** out) noexcept {
  return AnswerMapper(this, this, IID_IFilterMapper, iid, out);
}

// The merit is logged in hexadecimal without leading zeros, so 4096 ends the line with 0x1000.
HRESULT FakeFilterMapper::RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) noexcept {
  char text[32];
  std::snprintf(text, sizeof(text), ", 0x%X)", static_cast<unsigned>(merit));
  return script.Answer("RegisterFilter",
                       "RegisterFilter(" + IdentifierName(filter) + ", " + Narrow(name) + text);
}

HRESULT FakeFilterMapper::RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) noexcept {
  return script.Answer("RegisterFilterInstance", "RegisterFilterInstance");
}

// The four flags are logged in parameter order: rendered, output, zero, many.
HRESULT FakeFilterMapper::RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output,
                                      BOOL zero, BOOL many, CLSID connectsToFilter,
                                      LPCWSTR connectsToPin) noexcept {
  return script.Answer("RegisterPin", "RegisterPin(" + IdentifierName(filter) + ", " +
                                          Narrow(name) + ", " + Flag(rendered) + ", " +
                                          Flag(output) + ", " + Flag(zero) + ", " + Flag(many) +
                                          ", " + IdentifierName(connectsToFilter) + ", " +
                                          Narrow(connectsToPin) + ")");
}

HRESULT FakeFilterMapper::RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major,
                                          CLSID subtype) noexcept {
  return script.Answer("RegisterPinType", "RegisterPinType(" + IdentifierName(filter) + ", " +
                                              Narrow(pin) + ", " + IdentifierName(major) + ", " +
                                              IdentifierName(subtype) + ")");
}

// Shares its answer key with the method of the same name in the other fake, but logs just the
// filter.
HRESULT FakeFilterMapper::UnregisterFilter(CLSID filter) noexcept {
  return script.Answer("UnregisterFilter", "UnregisterFilter(" + IdentifierName(filter) + ")");
}

// From here to the end the calls are logged without arguments, so a test can check that they came
// and in what order, but not what they were given.
HRESULT FakeFilterMapper::UnregisterFilterInstance(CLSID) noexcept {
  return script.Answer("UnregisterFilterInstance", "UnregisterFilterInstance");
}

HRESULT FakeFilterMapper::UnregisterPin(CLSID, LPCWSTR) noexcept {
  return script.Answer("UnregisterPin", "UnregisterPin");
}

HRESULT FakeFilterMapper::EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL,
                                              BOOL, CLSID, CLSID) noexcept {
  return script.Answer("EnumMatchingFilters", "EnumMatchingFilters");
}
