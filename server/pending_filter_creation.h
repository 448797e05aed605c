// TEMPORARY, until the wrapper filter's assembly on the transform frame is merged: the
// creation function's declaration as filter/pcm_wrapper_filter.h will give it. Removed, with
// pending_filter_creation.cpp, by the merge that brings the real one.
#pragma once

#include "platform/unknown.h"

IUnknown* CreatePcmWrapperFilter(IUnknown* outer, HRESULT* result) noexcept;
