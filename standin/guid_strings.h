// Internal to the stand-in: identifiers as the ANSI braced text that the registry holds
// ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case), through the same code as
// StringFromGUID2 and CLSIDFromString.
#pragma once

#include <string>

#include "platform/types.h"

namespace standin {

// Throws std::bad_alloc like any std::string.
std::string BracedGuidText(REFGUID guid);
// False (and *guid unchanged) for anything but the braced form.
bool ParseBracedGuidText(const std::string& text, GUID* guid) noexcept;

}  // namespace standin
