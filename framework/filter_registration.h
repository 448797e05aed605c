// Entering a filter, its pins and their media types into the platform's filter mapper from
// the filter's registration record (FilterSetupData), and taking it out again. The module's
// self-registration and a filter's IAMovieSetup both use these.
//
// Of the mapper only the HRESULT of each call is relied on. While unregistering, 0x80070002
// (ERROR_FILE_NOT_FOUND as an HRESULT) from the last call made counts as success, so that
// unregistering a filter the mapper does not know succeeds; while registering it ends the
// registration like any other failure and is returned.
//
// Everything runs on the calling thread and takes no lock. The caller keeps the record and the
// mapper alive for the call; nothing is kept after it.
#pragma once

#include "framework/filter_setup.h"
#include "platform/mapper_interfaces.h"

// With IFilterMapper2: UnregisterFilter (no category, no instance name), then, when
// registering, RegisterFilter with a version 1 REGFILTER2 built from the record (its pins read
// as REGFILTERPINS). S_FALSE, calling nothing, without a record.
HRESULT RegisterFilterWithMapper(const FilterSetupData* setup, IFilterMapper2* mapper,
                                 BOOL doRegister) noexcept;

// With the old IFilterMapper: UnregisterFilter, then, when registering and whatever that
// returned, RegisterFilter with the name and merit, and for each pin in order RegisterPin
// followed by RegisterPinType for each of its media types; the first failing call ends it.
// A null connects-to-filter or subtype pointer in a pin record is passed as GUID_NULL.
// S_FALSE, calling nothing, without a record.
HRESULT RegisterFilterWithOldMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                    BOOL doRegister) noexcept;

// IAMovieSetup's Register and Unregister for a filter with a record: between CoInitialize and
// CoUninitialize (which balances only a successful CoInitialize), creates the old mapper,
// runs RegisterFilterWithOldMapper, releases the mapper and calls CoFreeUnusedLibraries.
// Returns the mapper's creation failure or the routine's result.
HRESULT UpdateFilterWithOldMapper(const FilterSetupData* setup, BOOL doRegister) noexcept;

#if defined(__i386__)
static_assert(sizeof(FilterSetupData) == 20);
#endif
