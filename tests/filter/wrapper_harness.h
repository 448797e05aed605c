// The wrapper filter assembled for tests as the transform frame will assemble it: a filter on
// FilterCore with the wrapper's input pin and an output pin that consults the wrapper, and the
// frame's Pause and Stop (stream start and stop hooks, pin activation, end of stream cleared).
// The fixture connects it between a fake upstream pin and a recording fake downstream pin.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "filter/pcm_wrapper_filter.h"
#include "framework/filter_core.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/real_samples.h"

class WrapperOutputPin final : public OutputPinCore {
 public:
  WrapperOutputPin(FilterCore* filter, CritSection* lock, PcmWrapperFilter* wrapper)
      : OutputPinCore("wrapper output", filter, lock, nullptr, u"Audio Out"), wrapper(wrapper) {}

  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT SizeBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) noexcept override {
    return wrapper->SizeOutputBuffers(candidate, request);
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) noexcept override { return E_NOTIMPL; }

 private:
  PcmWrapperFilter* const wrapper;
};

class WrapperTestFilter final : public FilterCore {
 public:
  WrapperTestFilter();
  ~WrapperTestFilter() override;

  LONG PinCount() noexcept override { return 2; }
  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }
  HRESULT STDMETHODCALLTYPE Stop() noexcept override;
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) noexcept override { return E_NOTIMPL; }

  CritSection filterLock;
  PcmWrapperFilter wrapper;
  std::unique_ptr<PcmWrapperInputPin> input;
  std::unique_ptr<WrapperOutputPin> output;
};

// A PCM audio type of the given depth; with `formatBytes` the format block is cut to that size.
MediaTypeValue* MakePcmType(MediaTypeValue* type, WORD bits, WORD formatTag = WAVE_FORMAT_PCM,
                            ULONG formatBytes = sizeof(WAVEFORMATEX));

class WrapperTest : public testing::Test {
 protected:
  WrapperTest();
  ~WrapperTest() override;

  // Connects the input with PCM of `bits` and announces `announced` as its allocator (whose
  // properties decide the output buffers' size).
  void ConnectInput(WORD bits);
  // Connects the output to the downstream pin with the wrapper's own proposal.
  void ConnectOutput();
  void ConnectAndPause(WORD bits);
  // Hands a sample to the input pin as the upstream filter would.
  HRESULT Deliver(IMediaSample* sample) { return filter->input->MemInputPin()->Receive(sample); }

  PcmWrapperFilter& wrapper() { return filter->wrapper; }

  FakeAllocator announced;  // the upstream pin's allocator: {4 buffers of 8,192 bytes}
  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};
  SamplePool samples{4, 256};  // where the test's received samples come from
  WrapperTestFilter* filter;
  ComPtr<IBaseFilter> reference;
};
