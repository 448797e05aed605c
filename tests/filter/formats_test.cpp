// The formats the wrapper accepts and proposes, and the sizing of its output buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/guids.h"
#include "framework/default_allocator.h"
#include "standin/test_control.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/support/record_printing.h"

namespace {

// An input type: 16-bit stereo PCM with a whole WAVEFORMATEX, but for what a row changes.
struct InputTypeCase {
  const char* what;
  GUID majortype = MEDIATYPE_Audio;
  GUID subtype = MEDIASUBTYPE_PCM;
  GUID formattype = FORMAT_WaveFormatEx;
  WORD formatTag = WAVE_FORMAT_PCM;
  WORD bits = 16;
  // The depth field ends at byte 16 of a WAVEFORMATEX, which is why a 16-byte block passes and a
  // 15-byte one does not.
  ULONG formatBytes = sizeof(WAVEFORMATEX);
  HRESULT result = S_OK;
};

// GoogleTest finds this by its name and arguments and shows the description for a failing row
// instead of the struct's raw bytes.
void PrintTo(const InputTypeCase& c, std::ostream* os) { *os << c.what; }

class InputTypes : public testing::TestWithParam<InputTypeCase> {};

TEST_P(InputTypes, AcceptOnlyConvertiblePcm) {
  const InputTypeCase& c = GetParam();
  MadeWrapper wrapper;
  MediaTypeValue type;
  PcmSpec{.bits = c.bits, .formatTag = c.formatTag, .formatBytes = c.formatBytes}.Into(&type);
  type.majortype = c.majortype;
  type.subtype = c.subtype;
  type.formattype = c.formattype;
  EXPECT_EQ(wrapper->AcceptInputType(&type), c.result);
  EXPECT_EQ(wrapper->BitsPerSample(), 16);  // only a question
}

// A row names only what departs from the default type. The tag row also changes the subtype, but
// the first row shows that subtype accepted with the PCM tag, so its refusal comes from the tag.
INSTANTIATE_TEST_SUITE_P(
    Table, InputTypes,
    testing::Values(
        InputTypeCase{.what = "16-bit PCM with the wave subtype", .subtype = MEDIASUBTYPE_WAVE},
        InputTypeCase{.what = "any subtype passes", .subtype = GUID_NULL},
        InputTypeCase{.what = "8 bits", .bits = 8},
        InputTypeCase{.what = "24 bits", .bits = 24},
        InputTypeCase{.what = "32 bits", .bits = 32},
        InputTypeCase{.what = "a 16-byte block is enough", .formatBytes = 16},
        InputTypeCase{.what = "format tag 3",
                      .subtype = MEDIASUBTYPE_WAVE,
                      .formatTag = 3,
                      .result = E_INVALIDARG},
        InputTypeCase{.what = "not audio", .majortype = MEDIATYPE_Stream, .result = E_INVALIDARG},
        InputTypeCase{
            .what = "another format type", .formattype = GUID_NULL, .result = E_INVALIDARG},
        InputTypeCase{.what = "no format block", .formatBytes = 0, .result = E_INVALIDARG},
        InputTypeCase{.what = "a block too short to hold the depth",
                      .formatBytes = 15,
                      .result = E_INVALIDARG},
        InputTypeCase{.what = "0 bits", .bits = 0, .result = E_INVALIDARG},
        InputTypeCase{.what = "12 bits", .bits = 12, .result = E_INVALIDARG},
        InputTypeCase{.what = "40 bits", .bits = 40, .result = E_INVALIDARG}));

// Index 0 is the single proposal. Index 1 is past the end and gets a success code that says so,
// while a negative index is an error.
TEST(OutputTypes, OneProposalOnAFreshValue) {
  MadeWrapper wrapper;
  MediaTypeValue value;
  EXPECT_EQ(wrapper->ProposeOutputType(0, &value), S_OK);
  EXPECT_EQ(value.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(value.subtype, GUID_NULL);
  EXPECT_EQ(value.formattype, GUID_NULL);
  EXPECT_EQ(value.cbFormat, 0u);
  EXPECT_EQ(value.lSampleSize, 1u);
  EXPECT_EQ(value.bFixedSizeSamples, TRUE);

  MediaTypeValue untouched;
  // The 77 is a marker: a proposal would replace it with 1, so finding it afterwards shows that
  // neither refused index wrote to the value.
  untouched.lSampleSize = 77;
  EXPECT_EQ(wrapper->ProposeOutputType(1, &untouched), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(wrapper->ProposeOutputType(-1, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched.majortype, GUID_NULL);
  EXPECT_EQ(untouched.lSampleSize, 77u);
}

TEST(OutputTypes, AcceptTransformComparesWithTheProposal) {
  MadeWrapper wrapper;
  MediaTypeValue input;
  PcmSpec{}.Into(&input);
  MediaTypeValue output;
  output.PutMajorType(MEDIATYPE_Stream);
  output.lSampleSize = 4096;
  output.bFixedSizeSamples = FALSE;
  EXPECT_EQ(wrapper->AcceptTransform(&input, &output), S_OK);
  output.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(wrapper->AcceptTransform(&input, &output), VFW_E_TYPE_NOT_ACCEPTED);
  output.formattype = GUID_NULL;
  output.PutSubtype(MEDIASUBTYPE_PCM);
  EXPECT_EQ(wrapper->AcceptTransform(&input, &output), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(WrapperTest, OutputBuffersAreFourInputBuffers) {
  ConnectInput(16);
  ComPtr<IMemAllocator> real;
  ASSERT_EQ(MakeDefaultAllocator(real.put()), S_OK);
  // The 9s must all be overwritten, while the 12, the prefix, must survive. The expected size of
  // 32768 is four input buffers of 8192 bytes.
  ALLOCATOR_PROPERTIES request{9, 9, 9, 12};
  EXPECT_EQ(SizeOutputBuffers(real.get(), &request), S_OK);
  EXPECT_EQ(request, (ALLOCATOR_PROPERTIES{1, 32768, 1, 12}));  // the prefix as the caller set it

  struct Grant {
    ALLOCATOR_PROPERTIES granted;
    HRESULT result;
  };
  // The result depends on what was granted, not only on the allocator's return code. Two buffers
  // are more than the one asked for and pass; half the size, or no buffer at all, is a failure.
  for (const Grant& g : {Grant{{2, 32768, 1, 0}, S_OK}, Grant{{1, 16384, 1, 0}, E_FAIL},
                         Grant{{0, 32768, 1, 0}, E_FAIL}}) {
    FakeAllocator output;
    output.overrideGranted = true;
    output.granted = g.granted;
    ALLOCATOR_PROPERTIES asked{};
    EXPECT_EQ(SizeOutputBuffers(&output, &asked), g.result);
    // The request keeps what was asked for; the grant is not copied back into it.
    EXPECT_EQ(asked, (ALLOCATOR_PROPERTIES{1, 32768, 1, 0}));
  }
}

TEST_F(WrapperTest, SizingFailuresComeBackAsTheyAre) {
  FakeAllocator output;
  ALLOCATOR_PROPERTIES request{5, 77, 5, 0};
  // With no input connected, sizing fails before it writes anything to the request.
  EXPECT_EQ(SizeOutputBuffers(&output, &request), E_UNEXPECTED);
  EXPECT_EQ(request, (ALLOCATOR_PROPERTIES{5, 77, 5, 0}));

  ConnectInput(16);
  // The same code as in the unconnected case, so it is the request's contents that tell the two
  // failures apart.
  announced.getPropertiesResult = E_UNEXPECTED;
  EXPECT_EQ(SizeOutputBuffers(&output, &request), E_UNEXPECTED);
  EXPECT_EQ(request, (ALLOCATOR_PROPERTIES{1, 77, 1, 0}));  // count and alignment come first
  announced.getPropertiesResult = S_OK;

  // The input's size can be read again, so this failure comes from the last step, setting the
  // properties on the output allocator.
  output.setPropertiesResult = VFW_E_ALREADY_COMMITTED;
  EXPECT_EQ(SizeOutputBuffers(&output, &request), VFW_E_ALREADY_COMMITTED);
  output.setPropertiesResult = S_OK;

  // Input buffer sizes (a foreign allocator's report) that give no output buffer size: refused
  // before the request's size is written or the output allocator is asked.
  struct Refusal {
    LONG inputBuffer;
    HRESULT result;
  };
  // 536870912 is 2^29, and four times it is 2^31, one more than a LONG holds. Four times
  // -536870912 is exactly -2^31, which does fit, so an overflow check alone would let it through:
  // sizes of zero or less need a test of their own.
  for (const Refusal& r : {Refusal{536870912, E_OUTOFMEMORY},  // 4 times it overflows
                           Refusal{0x7FFFFFFF, E_OUTOFMEMORY}, Refusal{0, VFW_E_SIZENOTSET},
                           Refusal{-1, VFW_E_SIZENOTSET},
                           Refusal{-536870912, VFW_E_SIZENOTSET},  // 4 times it is the minimum
                           Refusal{-0x7FFFFFFF - 1, VFW_E_SIZENOTSET}}) {
    announced.properties.cbBuffer = r.inputBuffer;
    // Set anew for each row, so that 1, 77, 1 afterwards shows the count and alignment written and
    // the size left alone.
    request = {5, 77, 5, 3};
    // Drops the calls recorded before this row, so that the check for none covers this row only.
    output.calls.clear();
    EXPECT_EQ(SizeOutputBuffers(&output, &request), r.result) << r.inputBuffer;
    EXPECT_EQ(request, (ALLOCATOR_PROPERTIES{1, 77, 1, 3})) << r.inputBuffer;
    EXPECT_THAT(output.calls, testing::IsEmpty()) << r.inputBuffer;
  }
  // The largest size that passes: four times it is 2147483644, three below the LONG maximum, and
  // one byte more is refused above. The smallest is 1, which gives 4.
  announced.properties.cbBuffer = 536870911;
  EXPECT_EQ(SizeOutputBuffers(&output, &request), S_OK);
  EXPECT_EQ(request.cbBuffer, 2147483644);
  announced.properties.cbBuffer = 1;
  EXPECT_EQ(SizeOutputBuffers(&output, &request), S_OK);
  EXPECT_EQ(request.cbBuffer, 4);
}

TEST_F(WrapperTest, InputWithoutAnAllocatorOfItsOwn) {
  MediaTypeValue type;
  ASSERT_EQ(input->ReceiveConnection(&upstream, PcmSpec{}.Into(&type)), S_OK);
  FakeAllocator output;
  ALLOCATOR_PROPERTIES request{};
  StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_OUTOFMEMORY);
  EXPECT_EQ(SizeOutputBuffers(&output, &request), E_OUTOFMEMORY);
  EXPECT_TRUE(output.calls.empty());
}

TEST_F(WrapperTest, InputConnectionWhoseTypeCannotBeKeptChangesNothing) {
  MediaTypeValue type;
  PcmSpec{.bits = 24}.Into(&type);
  StandinTestFailTaskAllocation(1);  // the pin's copy of the format block
  EXPECT_EQ(input->ReceiveConnection(&upstream, &type), E_OUTOFMEMORY);
  EXPECT_FALSE(input->IsConnected());
  EXPECT_EQ(wrapper().BitsPerSample(), 16);
  EXPECT_EQ(upstream.RefCount(), 0);
}

TEST_F(WrapperTest, ConnectionOrderAndTheTypeAgreedAtEachEnd) {
  // The output offers nothing and accepts nothing before the input is connected.
  MediaTypeValue stream;
  stream.PutMajorType(MEDIATYPE_Stream);
  EXPECT_EQ(output->CheckType(&stream), E_INVALIDARG);
  ConnectInput(16);
  ConnectOutput();
  EXPECT_TRUE(downstream.receivedType.Equals(stream));
  // With the output connected, an input type must also fit the output's type.
  MediaTypeValue pcm;
  PcmSpec{.bits = 24}.Into(&pcm);
  EXPECT_EQ(input->QueryAccept(&pcm), S_OK);
  EXPECT_EQ(wrapper().BitsPerSample(), 16);
}

}  // namespace
