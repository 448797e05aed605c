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

// The braced text of each class whose InprocServer32 default value is exactly one of
// `modulePaths`, in the registry's order. ERROR_SUCCESS (none found: an empty list), or the
// registry's error.
LONG ClassesServedBy(const std::vector<std::string>& modulePaths,
                     std::vector<std::string>* classes);

// The paths by which a registry may name the module a user gives as `given` once its file is
// gone: `resolved` (the path as the tool resolves it, links in its folder followed); the file
// a link at `given` points to, followed link after link as far as they lead (the registration
// named the file the link led to); and `given` as written, made absolute and normalised (".",
// ".." and repeated slashes taken out, no link followed), as a registration that did not
// resolve links names it. Each once, in that order.
std::vector<std::string> PathsThatMayName(const std::string& given, const std::string& resolved);

struct RemovedClass {
  bool lookedUp = false;     // what the registry holds for the class was read: a failure came
                             // while removing it, not while reading the registry
  std::string name;          // the class key's default value ("" when it had none)
  bool hadKey = false;       // HKEY_CLASSES_ROOT\CLSID\{...} was there
  int filterEntries = 0;     // the filter mapper's entries removed
};

// Removes what the registry holds for the class (braced text, as in the registry). S_OK when
// all of it is gone (also when there was nothing), or the first failure; removed->lookedUp
// tells whether it came before anything could be removed, while the registry was read.
HRESULT RemoveClassRegistration(const std::string& clsid, RemovedClass* removed);
