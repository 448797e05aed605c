// The wrapper's input pin: the frame's, but for a begin flush that repeats.
#include "filter/pcm_wrapper_filter.h"

PcmWrapperInputPin::PcmWrapperInputPin(const char* objectName, PcmWrapperFilter* filter,
                                       HRESULT* result, const WCHAR* name) noexcept
    : XformInputPin(objectName, filter, result, name) {}

HRESULT PcmWrapperInputPin::BeginFlush() noexcept {
  // Tested under the filter lock, which the frame's BeginFlush takes again: of two concurrent
  // begin flushes only one passes downstream.
  ScopedLock hold(lock);
  if (flushing) return S_FALSE;
  return XformInputPin::BeginFlush();
}
