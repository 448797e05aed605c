// WidenFilter: unsigned 8-bit PCM in, signed 16-bit PCM out with the same rate and channels,
// each output buffer twice the size of the input connection's. A second filter on the
// transform frame, written from framework/xform_filter.h and examples/half_gain/ alone.
// Built and tested, never registered or shipped in the module.
#pragma once

#include "platform/unknown.h"

// A new filter with a reference count of 0; null without memory. `result` is not written.
IUnknown* CreateWidenFilter(IUnknown* outer, HRESULT* result) noexcept;
