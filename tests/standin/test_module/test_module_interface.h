// What the stand-in's activation tests and their small in-process server share: the classes
// it serves, the interface of its objects, and the export it must have.
#pragma once

#include "platform/guids.h"
#include "platform/unknown.h"

// Served by the module's DllGetClassObject.
inline constexpr CLSID CLSID_TestModuleObject = MakeGuid("7E3A1F52-4C9B-4D1E-A0F3-5B6C7D8E9F01");
// Registered to the module in the tests, but not served: DllGetClassObject answers
// CLASS_E_CLASSNOTAVAILABLE.
inline constexpr CLSID CLSID_TestModuleUnserved = MakeGuid("7E3A1F52-4C9B-4D1E-A0F3-5B6C7D8E9F02");

inline constexpr IID IID_ITestModuleObject = MakeGuid("7E3A1F52-4C9B-4D1E-A0F3-5B6C7D8E9F10");

struct ITestModuleObject : IUnknown {
  // The outer object the object was made with (not counted), or null.
  INTERFACE_METHOD(IUnknown*) Outer() = 0;
  // GetModuleFileNameA of the module's own handle, which its ELF constructor took from
  // dladdr's dli_fbase, as an in-process server finds itself.
  INTERFACE_METHOD(DWORD) ModulePath(LPSTR buffer, DWORD size) = 0;
  // The module's objects and class factories alive.
  INTERFACE_METHOD(LONG) LiveObjects() = 0;

 protected:
  ~ITestModuleObject() = default;
};
