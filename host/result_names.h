// The system's result codes by name, for programs that report them to a person.
#pragma once

#include <string>

#include "platform/types.h"

// "E_OUTOFMEMORY (0x8007000E)"; a Win32 error carried as an HRESULT that has no name of its own
// reads "HRESULT_FROM_WIN32(ERROR_BADDB) (0x800703F1)"; an unknown code is the value alone.
std::string DescribeResult(HRESULT hr);
