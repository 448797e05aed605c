/*
 * Turns an HRESULT into text, trying three forms in turn. The whole value is looked up among the
 * named results first; failing that, a wrapped Win32 error is looked up by its low 16 bits;
 * anything else is given as bare hexadecimal. Both tables are constant, so calls share no changing
 * state.
 */
#include "host/result_names.h"

#include <cstdio>

#include "platform/result_codes.h"

namespace {

struct Named {
  HRESULT code;
  const char* name;
};

// The # operator takes its argument unexpanded, so the text is the constant's spelling even where
// that is itself a macro.
#define NAMED(code) {code, #code}

const Named kResults[] = {
    NAMED(S_OK),
    NAMED(S_FALSE),
    NAMED(E_NOTIMPL),
    NAMED(E_NOINTERFACE),
    NAMED(E_POINTER),
    NAMED(E_ABORT),
    NAMED(E_FAIL),
    NAMED(E_UNEXPECTED),
    NAMED(E_ACCESSDENIED),
    NAMED(E_HANDLE),
    NAMED(E_OUTOFMEMORY),
    NAMED(E_INVALIDARG),
    NAMED(CLASS_E_NOAGGREGATION),
    NAMED(CLASS_E_CLASSNOTAVAILABLE),
    NAMED(REGDB_E_READREGDB),
    NAMED(REGDB_E_CLASSNOTREG),
    NAMED(CO_E_NOTINITIALIZED),
    NAMED(CO_E_CLASSSTRING),
    NAMED(CO_E_DLLNOTFOUND),
    NAMED(CO_E_ERRORINDLL),
    NAMED(RPC_E_CHANGED_MODE),
    NAMED(VFW_E_INVALIDMEDIATYPE),
    NAMED(VFW_E_NO_ACCEPTABLE_TYPES),
    NAMED(VFW_E_NOT_CONNECTED),
    NAMED(VFW_E_NOT_COMMITTED),
    NAMED(VFW_E_NOT_STOPPED),
    NAMED(VFW_E_WRONG_STATE),
    NAMED(VFW_E_TYPE_NOT_ACCEPTED),
    NAMED(VFW_E_TIMEOUT),
    NAMED(VFW_E_INVALID_FILE_FORMAT),
    NAMED(VFW_E_UNKNOWN_FILE_TYPE),
    NAMED(VFW_E_UNSUPPORTED_AUDIO),
};

// Bare Win32 codes, such as 1009 for ERROR_BADDB, not HRESULTs.
const Named kWin32Errors[] = {
    NAMED(ERROR_FILE_NOT_FOUND),
    NAMED(ERROR_PATH_NOT_FOUND),
    NAMED(ERROR_INVALID_HANDLE),
    NAMED(ERROR_NOT_ENOUGH_MEMORY),
    NAMED(ERROR_BAD_FORMAT),
    NAMED(ERROR_WRITE_PROTECT),
    NAMED(ERROR_WRITE_FAULT),
    NAMED(ERROR_READ_FAULT),
    NAMED(ERROR_FILE_EXISTS),
    NAMED(ERROR_INVALID_PARAMETER),
    NAMED(ERROR_DISK_FULL),
    NAMED(ERROR_CALL_NOT_IMPLEMENTED),
    NAMED(ERROR_INSUFFICIENT_BUFFER),
    NAMED(ERROR_MOD_NOT_FOUND),
    NAMED(ERROR_PROC_NOT_FOUND),
    NAMED(ERROR_BAD_PATHNAME),
    NAMED(ERROR_BUSY),
    NAMED(ERROR_FILENAME_EXCED_RANGE),
    NAMED(ERROR_FILE_TOO_LARGE),
    NAMED(ERROR_MORE_DATA),
    NAMED(ERROR_NO_MORE_ITEMS),
    NAMED(ERROR_INVALID_FLAGS),
    NAMED(ERROR_BADDB),
    NAMED(ERROR_BADKEY),
    NAMED(ERROR_CANTOPEN),
    NAMED(ERROR_CANTREAD),
    NAMED(ERROR_CANTWRITE),
    NAMED(ERROR_REGISTRY_IO_FAILED),
    NAMED(ERROR_KEY_DELETED),
    NAMED(ERROR_NO_UNICODE_TRANSLATION),
    NAMED(ERROR_NO_SYSTEM_RESOURCES),
};

#undef NAMED

std::string Hex(HRESULT hr) {
  char text[16];
  // %X takes an unsigned argument, hence the cast; S_FALSE gives 0x00000001.
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

std::string DescribeResult(HRESULT hr) {
  // Must come first: 0x80070057 then reads E_INVALIDARG, although its low half, 87, is also
  // ERROR_INVALID_PARAMETER in the other table.
  for (const Named& named : kResults) {
    if (named.code == hr) return std::string(named.name) + " (" + Hex(hr) + ")";
  }
  const auto bits = static_cast<std::uint32_t>(hr);
  // An upper half of 0x8007 marks a failure of the Win32 facility; 0x800703F1 passes and leaves
  // 0x3F1, which is 1009.
  if ((bits & 0xFFFF0000u) == 0x80070000u) {
    for (const Named& named : kWin32Errors) {
      if (static_cast<std::uint32_t>(named.code) == (bits & 0xFFFFu)) {
        return std::string("HRESULT_FROM_WIN32(") + named.name + ") (" + Hex(hr) + ")";
      }
    }
  }
  return Hex(hr);
}
