// The wrapper filter's registration record: what the filter mapper is told about the filter,
// its two pins and their media types. Constant data.
#pragma once

#include "framework/filter_setup.h"

// Merit 0x200000 (MERIT_DO_NOT_USE), so that graph building never picks the filter on its
// own; pins "Input" (PCM audio) and "Output" (a byte stream).
extern const FilterSetupData PcmWrapperSetup;
