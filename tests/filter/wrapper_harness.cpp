/*
 * Makes the wrapper through its creation function and joins its real input and output pins to the
 * harness's fake peers. The input goes first, because the output's proposal depends on it.
 */
#include "tests/filter/wrapper_harness.h"

#include <algorithm>
#include <cstring>

#include "platform/com_runtime.h"
#include "platform/guids.h"

PcmWrapperFilter* WrapperOf(IUnknown* made) {
  // Valid only for the pointer the creation function returned, which is the InnerUnknown part; an
  // IUnknown from QueryInterface may point elsewhere.
  return static_cast<PcmWrapperFilter*>(static_cast<InnerUnknown*>(made));
}

MadeWrapper::MadeWrapper() {
  HRESULT untouched = S_FALSE;
  IUnknown* object = CreatePcmWrapperFilter(nullptr, &untouched);
  EXPECT_NE(object, nullptr);
  // Still S_FALSE: a successful creation does not write the result.
  EXPECT_EQ(untouched, S_FALSE);
  reference.assign(object);
  filter = WrapperOf(object);
}

WrapperTest::WrapperTest()
    : input(static_cast<PcmWrapperInputPin*>(filter->PinAt(0))),
      output(static_cast<XformOutputPin*>(filter->PinAt(1))) {
  announced.properties = {4, 8192, 1, 0};
}

WrapperTest::~WrapperTest() {
  // Finish comes first, since the wrapper must let go of the allocator before its count can be 0.
  EXPECT_EQ(harness.Finish(), "") << "left alive by the wrapper";
  EXPECT_EQ(announced.RefCount(), 0);
}

HRESULT WrapperTest::SizeOutputBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) {
  ScopedLock hold(filter->FilterLock());
  return filter->SizeOutputBuffers(candidate, request);
}

void WrapperTest::ConnectInput(WORD bits) {
  MediaTypeValue type;
  ASSERT_EQ(input->ReceiveConnection(&upstream, PcmSpec{.bits = bits}.Into(&type)), S_OK);
  ASSERT_EQ(input->NotifyAllocator(&announced, FALSE), S_OK);
}

void WrapperTest::ConnectOutput() { ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK); }

void WrapperTest::ConnectAndPause(WORD bits) {
  ConnectInput(bits);
  ConnectOutput();
  ASSERT_EQ(filter->Pause(), S_OK);
}
