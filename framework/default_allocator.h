// The platform's memory allocator, made the one way the system makes it.
#pragma once

#include "platform/sample_interfaces.h"

// Creates a new memory allocator (CLSID_MemoryAllocator, not aggregated, in-process) and
// returns CoCreateInstance's result; on success *allocator holds the caller's one reference.
HRESULT MakeDefaultAllocator(IMemAllocator** allocator) noexcept;
