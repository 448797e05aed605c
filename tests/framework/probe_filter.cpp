#include "tests/framework/probe_filter.h"

#include <cstring>
#include <new>

#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

constexpr CLSID kProbeClass = MakeGuid("62573059-2668-4355-B578-CC6F09E447BF");

}  // namespace

ProbeSettings& Probe() {
  static ProbeSettings settings;
  return settings;
}

ProbeKept& Kept() {
  static ProbeKept kept;
  return kept;
}

void ProbeKept::GiveBack() {
  sample.reset();
  pin.reset();
  CoTaskMemFree(block);
  block = nullptr;
  itself.reset();
}

ProbeFilter::ProbeFilter(IUnknown* outer) noexcept
    : XformFilter("probe", outer, kProbeClass), settings_(Probe()) {}

PinCore* ProbeFilter::PinAt(LONG index) noexcept { return PinsAt(this, index, u"In", u"Out"); }

HRESULT ProbeFilter::ProposeOutputType(LONG position, MediaTypeValue* type) noexcept {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->Assign(InputPin()->ConnectionType());
  return S_OK;
}

HRESULT ProbeFilter::SizeOutputBuffers(IMemAllocator* allocator,
                                       ALLOCATOR_PROPERTIES* request) noexcept {
  return SizeFromInputAllocator(allocator, request, settings_.scale, settings_.minimumBytes);
}

HRESULT ProbeFilter::OnStreamStart() noexcept {
  if (settings_.leak == ProbeSettings::Leak::kItself) Kept().itself.assign(BaseFilter());
  return S_OK;
}

HRESULT ProbeFilter::OnConnectComplete(PIN_DIRECTION direction, IPin* peer) noexcept {
  if (direction == PINDIR_OUTPUT && settings_.leak == ProbeSettings::Leak::kDownstreamPin)
    Kept().pin.assign(peer);
  return S_OK;
}

HRESULT ProbeFilter::HandleSample(IMediaSample* sample) noexcept {
  const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
  if (settings_.leak == ProbeSettings::Leak::kReceivedSample) Kept().sample.assign(sample);
  if (settings_.leak == ProbeSettings::Leak::kTaskMemory) Kept().block = CoTaskMemAlloc(16);
  OutputBuffer out;
  const HRESULT hr = OutputPin()->AcquireOutput(&out, props.lActual + settings_.extraNeeded);
  // A failure leaves the buffer empty, the sample given back (or none taken).
  if (FAILED(hr)) return out.sample || out.data || out.size ? E_UNEXPECTED : hr;
  if (props.lActual > 0) std::memcpy(out.data, props.pbBuffer, props.lActual);
  if (settings_.leak == ProbeSettings::Leak::kOutputSample) {
    Kept().sample = std::move(out.sample);
    return S_OK;
  }
  return OutputPin()->Deliver(&out, props.lActual,
                              settings_.stamp ? *settings_.stamp : CarriedFrom(props));
}

IUnknown* CreateProbeFilter(IUnknown* outer, HRESULT*) noexcept {
  auto* filter = new (std::nothrow) ProbeFilter(outer);
  return filter ? filter->NonDelegatingUnknown() : nullptr;
}

ProbeFilter* ProbeOf(IUnknown* made) {
  return static_cast<ProbeFilter*>(static_cast<InnerUnknown*>(made));
}
