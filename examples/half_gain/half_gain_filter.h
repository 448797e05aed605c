// HalfGainFilter, the worked example of a filter on the transform frame: 16-bit PCM in, the same
// type out with every sample halved (6 dB quieter), one output sample for each input sample
// with its times, flags and type change. Read it next to the "smallest filter" section of
// framework/xform_filter.h. Built and tested, never registered or shipped in the module.
#pragma once

#include "platform/unknown.h"

// A new filter with a reference count of 0, as the module's factory table makes filters;
// null without memory. `result` is not written.
IUnknown* CreateHalfGainFilter(IUnknown* outer, HRESULT* result) noexcept;
