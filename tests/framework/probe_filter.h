// ProbeFilter: a filter on the transform frame written with the frame's helpers, for the tests
// of those helpers and of the filter harness. It takes any input type, offers the input
// connection's type, sizes its output buffers with SizeFromInputAllocator and copies every
// media sample into one output sample, delivered with a stamp; how, and what it does wrong on
// purpose, the test sets in Probe() before it makes the filter (the creation function's
// signature leaves no other way in).
#pragma once

#include <optional>

#include "framework/xform_filter.h"
#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"
#include "platform/com_ptr.h"

struct ProbeSettings {
  LONG scale = 1;  // SizeFromInputAllocator's
  LONG minimumBytes = 1;
  LONG extraNeeded = 0;  // AcquireOutput is asked for this many bytes more than the input holds
  // The stamp of every output; none: CarriedFrom(the input's properties).
  std::optional<SampleStamp> stamp;
  enum class Leak {
    kNone,
    kReceivedSample,  // keeps a reference to every sample it receives
    kOutputSample,    // acquires an output sample and neither delivers nor gives it back
    kDownstreamPin,   // keeps a reference to the downstream pin it connects to
    kTaskMemory,      // allocates a block of task memory for a sample and never frees it
    kItself,          // takes a reference to itself when streaming starts
  } leak = Leak::kNone;
};

// The settings the next probe filter is made with; each test starts from the defaults.
ProbeSettings& Probe();

// What a leaking probe kept: given back by the test once the harness has found it.
struct ProbeKept {
  ComPtr<IMediaSample> sample;
  ComPtr<IPin> pin;
  void* block = nullptr;
  ComPtr<IBaseFilter> itself;
  void GiveBack();
};
ProbeKept& Kept();

class ProbeFilter final : public XformFilter {
 public:
  explicit ProbeFilter(IUnknown* outer) noexcept;

  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }
  HRESULT AcceptInputType(const AM_MEDIA_TYPE*) noexcept override { return S_OK; }
  HRESULT AcceptTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) noexcept override {
    return S_OK;
  }
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT SizeOutputBuffers(IMemAllocator* allocator,
                            ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(filterLock);
  HRESULT OnStreamStart() noexcept override REQUIRES(filterLock, receiveLock);
  HRESULT OnStreamStop() noexcept override REQUIRES(filterLock, receiveLock) { return S_OK; }
  HRESULT OnConnectComplete(PIN_DIRECTION direction, IPin* peer) noexcept override
      REQUIRES(filterLock);
  // AcquireOutput's failure is passed up as it came, for the test to see; E_UNEXPECTED instead
  // when it left anything in the buffer.
  HRESULT HandleSample(IMediaSample* sample) noexcept override REQUIRES(receiveLock);

 private:
  const ProbeSettings settings_;  // as they were when the filter was made
};

// The creation function, for the harness: a new ProbeFilter with the settings of Probe().
IUnknown* CreateProbeFilter(IUnknown* outer, HRESULT* result) noexcept;
// The probe behind the IUnknown the creation function gave.
ProbeFilter* ProbeOf(IUnknown* made);
