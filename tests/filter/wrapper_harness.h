// The wrapper filter as its creation function makes it, for tests: MadeWrapper holds one, and
// WrapperTest connects one between a fake upstream pin and a recording fake downstream pin,
// through its real pins.
#pragma once

#include <gtest/gtest.h>

#include "filter/pcm_wrapper_filter.h"
#include "framework/xform_output_pin.h"
#include "platform/com_ptr.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/filter_harness.h"
#include "tests/support/media_types.h"
#include "tests/support/real_samples.h"

// The filter behind the non-delegating IUnknown that CreatePcmWrapperFilter returns.
PcmWrapperFilter* WrapperOf(IUnknown* made);

// A wrapper made by CreatePcmWrapperFilter, and the test's one reference on it.
struct MadeWrapper {
  MadeWrapper();
  PcmWrapperFilter* operator->() const { return filter; }
  ComPtr<IUnknown> reference;
  PcmWrapperFilter* filter;
};

// The wrapper in a FilterHarness, whose fake pins its tests use directly, with a fake upstream
// allocator whose answers decide the output buffers' size; the harness's check that nothing
// is left alive ends every test.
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
  HRESULT Deliver(IMediaSample* sample) { return harness.Push(sample); }
  // Sizes an output allocator as the output pin's allocator negotiation does: under the filter
  // lock.
  HRESULT SizeOutputBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request);

  PcmWrapperFilter& wrapper() { return *filter; }

  FakeAllocator announced;  // the upstream pin's allocator: {4 buffers of 8,192 bytes}
  SamplePool samples{4, 256};  // where the test's received samples come from
  FilterHarness harness{CreatePcmWrapperFilter, PcmSpec{}.Type()};
  FakePin& upstream = harness.upstream;
  FakePin& downstream = harness.downstream;
  PcmWrapperFilter* filter = WrapperOf(harness.Made());
  PcmWrapperInputPin* input;
  XformOutputPin* output;
};
