/*
 * Wraps a single COM activation call and keeps no state.
 */
#include "framework/default_allocator.h"

#include "platform/com_runtime.h"
#include "platform/guids.h"

HRESULT MakeDefaultAllocator(IMemAllocator** allocator) noexcept {
  // The calling thread must already have initialized COM; on failure *allocator is set to null.
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}
