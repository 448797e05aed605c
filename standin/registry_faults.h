// Internal to the stand-in: the registry failures that tests inject, shared with the test
// controls. Thread-safe; the lock here is taken last, after the registry's.
//
// A registry call is one exported Reg...A function (RegCloseKey aside, which only gives back
// a handle), one filter mapper method, or one class lookup of CoCreateInstance: whatever runs
// as one transaction. A call counts once it has passed its argument and handle checks; it
// then fails with the injected error before it changes anything.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace standin {

// The nth call from now (1 is the next) fails with `error`; 0 cancels.
void FailRegistryCall(LONG nth, LONG error) noexcept;
// What is left of that countdown: 0 once the chosen call has failed, or with none set.
LONG RegistryCallCountdown() noexcept;
// The next call that addresses the key with this full path ("HKEY_CLASSES_ROOT\CLSID\..."),
// compared without regard to ASCII case, fails with `error`. Several may be pending; each
// fires once.
void FailRegistryCallOnKey(const char* path, LONG error) noexcept;
void ClearRegistryFailures() noexcept;

// Counts a call: true, with the error, for the one chosen to fail.
bool ThisRegistryCallFails(LONG* error) noexcept;
// True, with the error, when a failure is pending for this key; it is then used up.
bool RegistryKeyFails(std::string_view path, LONG* error) noexcept;

}  // namespace standin
