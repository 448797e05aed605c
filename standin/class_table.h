// The classes that the stand-in serves itself through CoCreateInstance, one row each.
// A class that the table does not list is not the stand-in's own.
#pragma once

#include "platform/types.h"
#include "platform/unknown.h"

namespace standin {

// Makes a new object of the class. On success *object is its IUnknown, carrying the caller's
// one reference; on failure *object is null. A class that cannot be aggregated answers a
// non-null outer with CLASS_E_NOAGGREGATION.
using CreateFunction = HRESULT (*)(IUnknown* outer, IUnknown** object) noexcept;

struct StandinClass {
  const CLSID* clsid;
  CreateFunction create;
};

// Null when the class is not one of the stand-in's own.
const StandinClass* FindStandinClass(REFCLSID clsid) noexcept;

}  // namespace standin
