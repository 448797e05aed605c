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
// The nth call from now (1 is the next), whatever its class, answers `result`; 0 cancels.
void SetCreateInstanceCallFailure(LONG nth, HRESULT result) noexcept;
// What is left of that countdown: 0 once the chosen call has failed, or with none set.
LONG CreateInstanceCallCountdown() noexcept;
// The class of the call the countdown failed; GUID_NULL while none has.
CLSID FailedCreateInstanceClass() noexcept;
// Clears all of them.
void ClearCreateInstanceFailures() noexcept;

}  // namespace standin
