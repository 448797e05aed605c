// What velmora-register -u does when the module cannot do it: removes from the registry what
// it holds for a class, without loading any module. Used when the module's file is gone (its
// DllUnregisterServer cannot run; the classes are found by the path their InprocServer32
// names) and when a class is named (--class).
//
// For each class: every entry of the filter mapper whose class it is (through the stand-in's
// IFilterMapper2, which keeps its own layout and removes a category left empty), then its key
// HKEY_CLASSES_ROOT\CLSID\{...} with everything under it. Each registry call is a transaction
// of its own, so a failure part of the way leaves the rest in place for another try.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// The braced text of each class whose InprocServer32 default value is exactly `modulePath`,
// in the registry's order. ERROR_SUCCESS (none found: an empty list), or the registry's error.
LONG ClassesServedBy(const std::string& modulePath, std::vector<std::string>* classes);

struct RemovedClass {
  std::string name;          // the class key's default value ("" when it had none)
  bool hadKey = false;       // HKEY_CLASSES_ROOT\CLSID\{...} was there
  int filterEntries = 0;     // the filter mapper's entries removed
};

// Removes what the registry holds for the class (braced text, as in the registry). S_OK when
// all of it is gone (also when there was nothing), or the first failure.
HRESULT RemoveClassRegistration(const std::string& clsid, RemovedClass* removed);
