// Internal to the stand-in: the count of open registry handles, for the test controls.
#pragma once

#include "platform/types.h"

namespace standin {

// Handles opened by RegCreateKeyA or RegOpenKeyExA and not yet closed, in the whole process.
LONG OpenRegistryHandles() noexcept;

}  // namespace standin
