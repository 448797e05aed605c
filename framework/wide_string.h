// Zero-terminated strings of 16-bit units (the platform's WCHAR), as names and identifiers
// cross interfaces. Lengths and capacities count units.
#pragma once

#include <cstddef>

#include "platform/result_codes.h"
#include "platform/types.h"

// Units before the terminator.
std::size_t WideStringLength(const WCHAR* text) noexcept;

// Ordinal and case-sensitive: 0 when equal, otherwise the first differing unit of a minus
// that of b, both taken as unsigned 16-bit values (a terminator counts as 0).
int CompareWideStrings(const WCHAR* a, const WCHAR* b) noexcept;

// Copies source into a buffer of `capacity` units, always terminated, silently truncated to
// capacity - 1 units. Capacity 0 writes nothing; capacity 1 writes only the terminator.
// Returns destination.
WCHAR* CopyWideStringBounded(WCHAR* destination, const WCHAR* source,
                             std::size_t capacity) noexcept;

// A copy in task memory, which the caller frees with CoTaskMemFree. A null out pointer gives
// E_POINTER; a failed allocation leaves null and gives E_OUTOFMEMORY.
HRESULT CopyWideStringToTaskMem(const WCHAR* source, WCHAR** out) noexcept;
