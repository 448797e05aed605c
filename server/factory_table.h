// The module's table of creatable classes: one row per class that DllGetClassObject serves and
// that registration enters into the registry and the filter mapper.
//
// The table is constant data, read from any thread without a lock.
#pragma once

#include "framework/filter_setup.h"
#include "platform/unknown.h"
#include "platform/types.h"

// Makes a new object of the row's class, aggregated in `outer` when that is not null. The
// class factory sets *result to S_OK before the call; the function may store a failure there,
// with or without returning an object. Returns the object's non-delegating IUnknown (its
// InnerUnknown, whose QueryInterface, AddRef and Release are InnerQueryInterface, InnerAddRef
// and InnerRelease) with a reference count of 0, or null when the object cannot be allocated.
using CreateObjectFunction = IUnknown* (*)(IUnknown* outer, HRESULT* result);
// Told of process attach (loading TRUE) and detach (FALSE), with the row's class identifier.
using InitEntryFunction = void (*)(BOOL loading, const CLSID* classId);

struct FactoryEntry {
  const WCHAR* name;  // the friendly name; registration writes it under the class key
  const CLSID* classId;
  CreateObjectFunction create;
  InitEntryFunction init;        // or null
  const FilterSetupData* setup;  // the filter's registration record, or null
};

// The rows, in the order in which lookups and registration visit them.
extern const FactoryEntry FactoryTable[];
// Their number. Loops run while the index is below it, so 0 or less is an empty table.
extern const LONG FactoryCount;

#if defined(__i386__)
static_assert(sizeof(FactoryEntry) == 20);
#endif
