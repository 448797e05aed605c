// Result codes as the programs print them.
#include <gtest/gtest.h>

#include "host/result_names.h"
#include "platform/result_codes.h"

namespace {

TEST(ResultNames, NameAndValue) {
  struct Case {
    HRESULT code;
    const char* text;
  };
  const Case kCases[] = {
      {S_OK, "S_OK (0x00000000)"},
      {S_FALSE, "S_FALSE (0x00000001)"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY (0x8007000E)"},
      {E_ACCESSDENIED, "E_ACCESSDENIED (0x80070005)"},  // also ERROR_ACCESS_DENIED's HRESULT
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG (0x80040154)"},
      // The media framework's codes that the converter reports.
      {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES (0x80040207)"},
      {VFW_E_TIMEOUT, "VFW_E_TIMEOUT (0x8004022E)"},
      {VFW_E_UNSUPPORTED_AUDIO, "VFW_E_UNSUPPORTED_AUDIO (0x8004025C)"},
      // Win32 errors without a name of their own as HRESULTs.
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002)"},
      {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
       "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) (0x8007007A)"},
      {HRESULT_FROM_WIN32(ERROR_BADDB), "HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)"},
      // Unknown codes: the value alone.
      {HRESULT_FROM_WIN32(4242), "0x80071092"},
      {MakeResult(0x8BADF00Du), "0x8BADF00D"},
      {MakeResult(0x00000002u), "0x00000002"},
  };
  for (const Case& c : kCases) EXPECT_EQ(DescribeResult(c.code), c.text);
}

}  // namespace
