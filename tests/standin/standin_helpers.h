// Helpers shared by the stand-in's tests: allocators made the platform's way, reference
// counts read through the interface, and the caller's side of a task-memory media type.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "platform/com_ptr.h"
#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "tests/support/record_printing.h"

// The count after the call, as AddRef and Release report it.
ULONG RefCount(IUnknown* object);

// A new allocator from CoCreateInstance with the request set; fails the test (and returns
// null) if either step fails.
ComPtr<IMemAllocator> MakeAllocator(ALLOCATOR_PROPERTIES request);
// The same, committed.
ComPtr<IMemAllocator> MakeCommittedAllocator(ALLOCATOR_PROPERTIES request);

ComPtr<IMediaSample> TakeSample(IMemAllocator* allocator);

// What a receiver of a task-memory media type does with it: free the format block, release
// pUnk, free the record.
void DeleteTaskMediaType(AM_MEDIA_TYPE* type);

