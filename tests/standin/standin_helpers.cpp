/*
 * Builds allocators and samples for tests one call at a time, recording a test failure where a
 * call returns anything but S_OK; TakeSample expects the allocator MakeCommittedAllocator gives,
 * since an uncommitted one hands out no buffers.
 */
#include "tests/standin/standin_helpers.h"

#include "platform/com_runtime.h"
#include "framework/default_allocator.h"
#include "standin/test_control.h"

// Needs a live object the caller already holds: with no other reference, this Release would
// destroy it.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

ComPtr<IMemAllocator> MakeAllocator(ALLOCATOR_PROPERTIES request) {
  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(MakeDefaultAllocator(allocator.put()), S_OK);
  if (!allocator) return nullptr;
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  return allocator;
}

ComPtr<IMemAllocator> MakeCommittedAllocator(ALLOCATOR_PROPERTIES request) {
  ComPtr<IMemAllocator> allocator = MakeAllocator(request);
  if (allocator) {
    EXPECT_EQ(allocator->Commit(), S_OK);
  }
  return allocator;
}

ComPtr<IMediaSample> TakeSample(IMemAllocator* allocator) {
  ComPtr<IMediaSample> sample;
  // With AM_GBF_NOWAIT an exhausted allocator fails the test at once instead of blocking it.
  EXPECT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  return sample;
}

void DeleteTaskMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}
