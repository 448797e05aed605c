// Internal to the stand-in: the calling thread's apartment, shared with the test controls.
#pragma once

#include "platform/types.h"

namespace standin {

// How many successful CoInitialize/CoInitializeEx calls of this thread are not yet balanced.
LONG ApartmentDepth() noexcept;

}  // namespace standin
