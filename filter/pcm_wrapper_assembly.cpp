// The wrapper put together: its creation, identity and pins.
#include <new>

#include "filter/pcm_wrapper_filter.h"
#include "framework/xform_output_pin.h"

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
  if (!InputPin()) MakePins();
  switch (index) {
    case 0:
      return InputPin();
    case 1:
      // Null too when the pins could not be made: the output pin is stored only with both.
      return OutputPin();
    default:
      return nullptr;
  }
}

void PcmWrapperFilter::MakePins() noexcept {
  // A lock of its own, not the filter lock: PinAt is reached on the streaming path too, under
  // the receive lock, after which the filter lock is never taken.
  ScopedLock hold(&pinCreationLock);
  if (InputPin()) return;  // made by the thread this one waited for
  HRESULT unused = S_OK;   // the pin constructors never write it
  auto* input = new (std::nothrow) PcmWrapperInputPin(nullptr, this, &unused, u"Audio In");
  if (!input) return;
  auto* output = new (std::nothrow) XformOutputPin(nullptr, this, &unused, u"Audio Out");
  if (!output) {
    delete input;
    return;
  }
  // The output pin first: a thread that sees the input pin sees both.
  outputPin.store(output);
  inputPin.store(input);
}
