// Internal to the stand-in: the failures that tests inject into CoCreateInstance, one per
// class, and the stand-in classes they withdraw, shared with the test controls. Thread-safe.
#pragma once

#include "platform/types.h"

namespace standin {

// Replaces any failure already set for the class.
void SetCreateInstanceFailure(REFCLSID clsid, HRESULT result) noexcept;
// CoCreateInstance passes over the class table's row for the class, so the class is looked
// up in the registry like any other (and is not registered there, normally).
void WithdrawStandinClass(REFCLSID clsid) noexcept;
// Clears both.
void ClearCreateInstanceFailures() noexcept;

}  // namespace standin
