// The 8-bit to 16-bit example through the filter harness: the type it proposes, output buffers
// twice the input's, the samples widened with their properties, and nothing left alive.
#include <gtest/gtest.h>

#include <cstring>

#include "examples/widen_to_16/widen_filter.h"
#include "framework/default_allocator.h"
#include "tests/support/filter_harness.h"

namespace {

using Bytes = std::vector<BYTE>;

const PcmSpec kStereo8{.bits = 8, .channels = 2, .rate = 22050};

WAVEFORMATEX FormatOf(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX format{};
  std::memcpy(&format, type.pbFormat, std::min<std::size_t>(type.cbFormat, sizeof(format)));
  return format;
}

struct Widen : testing::Test {
  FilterHarness harness{CreateWidenFilter, kStereo8.Type()};
};

TEST_F(Widen, ProposesSixteenBitsAtTheInputsRateAndChannels) {
  ASSERT_EQ(harness.Start(), S_OK);
  const WAVEFORMATEX out = FormatOf(harness.downstream.receivedType);
  EXPECT_EQ(out.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 22050u);
  EXPECT_EQ(out.nBlockAlign, 4);              // 2 channels x 2 bytes
  EXPECT_EQ(out.nAvgBytesPerSec, 88200u);     // 22,050 x 4
  EXPECT_EQ(harness.downstream.receivedType.lSampleSize, 4u);
}

TEST_F(Widen, RefusesSixteenBitInputAndAnOutputOfAnotherRate) {
  FilterHarness sixteen(CreateWidenFilter, PcmSpec{.bits = 16}.Type());
  EXPECT_EQ(sixteen.ConnectInput(), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(sixteen.Finish(), "");

  // The downstream pin insists on 16-bit at another rate: the output pin's proposal is the only
  // other candidate, and the downstream pin takes only its own.
  harness.downstream.proposals = {PcmSpec{.bits = 16, .channels = 2, .rate = 44100}.Type()};
  harness.downstream.receiveConnectionAnswer = [](const AM_MEDIA_TYPE& type) {
    return FormatOf(type).nSamplesPerSec == 44100 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  };
  ASSERT_EQ(harness.ConnectInput(), S_OK);
  EXPECT_TRUE(FAILED(harness.ConnectOutput()));
}

TEST_F(Widen, OutputBuffersAreTwiceTheInputs) {
  ASSERT_EQ(harness.Start(), S_OK);
  Bytes in(4096);  // a whole input buffer
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<BYTE>(i);
  EXPECT_EQ(harness.Push(in), S_OK);
  ASSERT_EQ(harness.Delivered().size(), 1u);
  EXPECT_EQ(harness.Delivered()[0].size, 8192);  // 2 x 4,096
  const Bytes& out = harness.Delivered()[0].data;
  ASSERT_EQ(out.size(), 8192u);
  EXPECT_EQ(out[0], 0x00);     // 0: -128, low byte
  EXPECT_EQ(out[1], 0x80);     // 0: -128 << 8
  EXPECT_EQ(out[256], 0x00);   // 128: silence
  EXPECT_EQ(out[257], 0x00);
  EXPECT_EQ(out[511], 0x7F);   // 255: 127 << 8
}

TEST_F(Widen, AFullBufferOfAnotherAllocatorTooLargeIsTheOverflowCode) {
  ASSERT_EQ(harness.Start(), S_OK);
  ComPtr<IMemAllocator> larger;
  ASSERT_EQ(MakeDefaultAllocator(larger.put()), S_OK);
  ALLOCATOR_PROPERTIES want{1, 4097, 1, 0}, granted{};
  ASSERT_EQ(larger->SetProperties(&want, &granted), S_OK);
  ASSERT_EQ(larger->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(larger->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(4097);  // doubled: one pair of bytes past 8,192
  EXPECT_EQ(harness.Push(sample.get()), VFW_E_BUFFER_OVERFLOW);
  EXPECT_TRUE(harness.Delivered().empty());
  sample.reset();
  larger->Decommit();
}

TEST_F(Widen, CarriesTimesAndFlagsButNotTheInputsTypeChange) {
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push({128, 129}, {.times = {{1000, 2000}}, .discontinuity = true}), S_OK);
  EXPECT_EQ(harness.Push({128}, {.syncPoint = false, .preroll = true}), S_OK);
  // A change to an 8-bit type that the connected 16-bit output can still be made from.
  const TypeSpec same = PcmSpec{.bits = 8, .channels = 2, .rate = 22050, .formatBytes = 18}.Type();
  EXPECT_EQ(harness.Push({128}, {.times = {{3000, 4000}}, .typeChange = same}), S_OK);
  const std::vector<DeliveredSample>& got = harness.Delivered();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, Bytes({0x00, 0x00, 0x00, 0x01}));  // 128, 129: 0 and 256
  EXPECT_EQ(got[0].start, 1000);
  EXPECT_EQ(got[0].stop, 2000);
  EXPECT_TRUE(got[0].syncPoint && got[0].discontinuity && !got[0].preroll);
  EXPECT_TRUE(FAILED(got[1].timeResult));
  EXPECT_TRUE(!got[1].syncPoint && !got[1].discontinuity && got[1].preroll);
  EXPECT_FALSE(got[2].mediaType);  // an 8-bit type on 16-bit data would be read wrongly
  EXPECT_EQ(got[2].start, 3000);
}

TEST_F(Widen, RefusesATypeChangeToAnotherRate) {
  ASSERT_EQ(harness.Start(), S_OK);
  const TypeSpec faster = PcmSpec{.bits = 8, .channels = 2, .rate = 44100}.Type();
  EXPECT_EQ(harness.Push({128}, {.typeChange = faster}), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(harness.Push({128}), VFW_E_RUNTIME_ERROR);  // until the stream is stopped or flushed
  EXPECT_TRUE(harness.Delivered().empty());
}

}  // namespace
