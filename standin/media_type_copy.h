// Deep copies of media types in task memory, the form in which a type crosses an interface:
// the record and its format block are each allocated with CoTaskMemAlloc, and the copy holds
// a reference of its own on pUnk. Whoever receives a copy frees it with FreeTaskMediaType
// (or frees the format block, releases pUnk and frees the record, as the platform's callers do).
#pragma once

#include "platform/records.h"

namespace standin {

// *copy is null on failure: E_POINTER for a format size without a format block, E_OUTOFMEMORY
// when task memory runs out (nothing is left allocated).
HRESULT CopyMediaTypeToTaskMemory(const AM_MEDIA_TYPE& source, AM_MEDIA_TYPE** copy) noexcept;

// Null is accepted.
void FreeTaskMediaType(AM_MEDIA_TYPE* type) noexcept;

}  // namespace standin
