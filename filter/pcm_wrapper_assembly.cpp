// The wrapper put together: its creation, identity and pins.
#include <new>

#include "filter/pcm_wrapper_filter.h"

IUnknown* CreatePcmWrapperFilter(IUnknown* outer, HRESULT* result) noexcept {
  auto* filter = new (std::nothrow) PcmWrapperFilter("Velmora PCM Wrapper", outer, result);
  // Without memory the class factory reports E_OUTOFMEMORY; the result slot stays as it was.
  return filter ? filter->NonDelegatingUnknown() : nullptr;
}

PcmWrapperFilter::PcmWrapperFilter(const char* objectName, IUnknown* outer, HRESULT*) noexcept
    : XformFilter(objectName, outer, CLSID_VelmoraPcmWrapper) {}

PcmWrapperFilter::~PcmWrapperFilter() = default;

HRESULT PcmWrapperFilter::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  return XformFilter::InnerQueryInterface(iid, out);
}

const FilterSetupData* PcmWrapperFilter::FilterSetup() noexcept { return nullptr; }

PinCore* PcmWrapperFilter::PinAt(LONG index) noexcept {
  return PinsAt<PcmWrapperInputPin>(this, index, u"Audio In", u"Audio Out");
}
