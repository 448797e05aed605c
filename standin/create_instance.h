// Internal to the stand-in: the failures that tests inject into CoCreateInstance, one per
// class, shared with the test controls. Thread-safe.
#pragma once

#include "platform/types.h"

namespace standin {

// Replaces any failure already set for the class.
void SetCreateInstanceFailure(REFCLSID clsid, HRESULT result) noexcept;
void ClearCreateInstanceFailures() noexcept;

}  // namespace standin
