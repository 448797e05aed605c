// The registration record of one filter, as the module's factory table and a filter's
// FilterSetup give it: what the filter mapper is told about the filter, its pins and their
// media types.
#pragma once

#include "platform/records.h"

struct FilterSetupData {
  const CLSID* classId;
  const WCHAR* name;
  DWORD merit;
  ULONG pinCount;
  const REGFILTERPINS* pins;
};
