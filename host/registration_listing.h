// What is registered in the registry, for a person: the COM classes under
// HKEY_CLASSES_ROOT\CLSID (name, module path and whether that file exists, threading model)
// and the filters in the filter mapper's entries under HKEY_CLASSES_ROOT\FilterMapper (the
// stand-in's layout, standin/filter_store.h: name, category, merit, pins with their flags,
// connections and media types). Well-known identifiers are shown by name as well.
#pragma once

#include <ostream>

#include "platform/types.h"

// Writes the listing; ERROR_SUCCESS, or the registry's error when it cannot be read (what was
// read before it has been written).
LONG ListRegistrations(std::ostream& out);
