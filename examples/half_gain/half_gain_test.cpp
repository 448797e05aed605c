// The half-gain example through the filter harness: real samples in, what the downstream pin
// receives out, and nothing left alive.
#include <gtest/gtest.h>

#include "examples/half_gain/half_gain_filter.h"
#include "tests/support/fake_sample.h"
#include "tests/support/filter_harness.h"

namespace {

using Bytes = std::vector<BYTE>;

const PcmSpec kStereo16{.bits = 16, .channels = 2, .rate = 44100};

struct HalfGain : testing::Test {
  FilterHarness harness{CreateHalfGainFilter, kStereo16.Type()};
};

TEST_F(HalfGain, HalvesEverySampleRoundingDown) {
  ASSERT_EQ(harness.Start(), S_OK);
  const Bytes in = {
      0x00, 0x00,  // 0
      0x65, 0x00,  // 101
      0xFF, 0xFF,  // -1
      0x00, 0x80,  // -32768
      0xFF, 0x7F,  // 32767
      0x07,        // half a sample
  };
  const Bytes out = {
      0x00, 0x00,  // 0
      0x32, 0x00,  // 50
      0xFF, 0xFF,  // -1
      0x00, 0xC0,  // -16384
      0xFF, 0x3F,  // 16383
      0x07,        // copied
  };
  EXPECT_EQ(harness.Push(in), S_OK);
  ASSERT_EQ(harness.Delivered().size(), 1u);
  EXPECT_EQ(harness.DeliveredBytes(), out);
}

TEST_F(HalfGain, EachOutputCarriesItsInputsTimesFlagsAndTypeChange) {
  ASSERT_EQ(harness.Start(), S_OK);
  const TypeSpec same = kStereo16.Type();  // announced again, as a source may after a seek
  EXPECT_EQ(harness.Push({2, 0}, {.times = {{1000, 2000}}, .discontinuity = true}), S_OK);
  EXPECT_EQ(harness.Push({2, 0}, {.syncPoint = false, .preroll = true}), S_OK);
  EXPECT_EQ(harness.Push({2, 0}, {.times = {{3000, 4000}}, .typeChange = same}), S_OK);
  const std::vector<DeliveredSample>& got = harness.Delivered();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].timeResult, S_OK);
  EXPECT_EQ(got[0].start, 1000);
  EXPECT_EQ(got[0].stop, 2000);
  EXPECT_TRUE(got[0].syncPoint && got[0].discontinuity && !got[0].preroll);
  EXPECT_FALSE(got[0].mediaType);
  EXPECT_TRUE(FAILED(got[1].timeResult));  // no times in, none out
  EXPECT_TRUE(!got[1].syncPoint && !got[1].discontinuity && got[1].preroll);
  ASSERT_TRUE(got[2].mediaType);
  EXPECT_EQ(got[2].mediaType->format, same.format);
  EXPECT_EQ(got[2].start, 3000);
}

// A change to another rate or channel count mid-stream would relabel the output under the
// downstream pin's feet: refused, as the frame refuses a change the filter cannot take.
TEST_F(HalfGain, RefusesATypeChangeToAnotherFormat) {
  ASSERT_EQ(harness.Start(), S_OK);
  const TypeSpec mono = PcmSpec{.bits = 16, .channels = 1, .rate = 8000}.Type();
  EXPECT_EQ(harness.Push({2, 0}, {.typeChange = mono}), VFW_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(harness.Delivered().empty());
}

TEST_F(HalfGain, TakesOnlySixteenBitPcm) {
  FilterHarness deeper(CreateHalfGainFilter, PcmSpec{.bits = 24}.Type());
  EXPECT_EQ(deeper.ConnectInput(), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(deeper.Finish(), "");
}

TEST_F(HalfGain, RefusesMediaAfterEndOfStreamUntilStopped) {
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.EndOfStream(), S_OK);
  EXPECT_EQ(harness.downstream.CallCount("EndOfStream"), 1);
  EXPECT_EQ(harness.Push({2, 0}), S_FALSE);
  EXPECT_EQ(harness.Push({2, 0}, {.streamId = AM_STREAM_CONTROL}), S_OK);  // passed on as it is
  ASSERT_EQ(harness.Stop(), S_OK);
  ASSERT_EQ(harness.Pause(), S_OK);
  EXPECT_EQ(harness.Push({2, 0}), S_OK);
  ASSERT_EQ(harness.Delivered().size(), 2u);
  EXPECT_EQ(harness.Delivered()[0].data, Bytes({2, 0}));  // the control sample, not halved
  EXPECT_EQ(harness.Delivered()[1].data, Bytes({1, 0}));
}

TEST_F(HalfGain, ASeekFlushesDownstreamAndStartsANewSegment) {
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Seek(5000, 9000), S_OK);
  ASSERT_EQ(harness.upstreamSeeking.calls.size(), 1u);
  EXPECT_EQ(harness.upstreamSeeking.calls[0].method, "SetPositions");
  EXPECT_EQ(harness.upstreamSeeking.calls[0].value, 5000);
  EXPECT_EQ(harness.downstream.calls,
            (std::vector<std::string>{"BeginFlush", "EndFlush", "NewSegment"}));
  EXPECT_EQ(harness.downstream.segmentStart, 5000);
  EXPECT_EQ(harness.Push({4, 0}, {.times = {{5000, 5100}}}), S_OK);
  EXPECT_EQ(harness.DeliveredBytes(), Bytes({2, 0}));
}

TEST_F(HalfGain, PassesTheDownstreamAnswerAndBufferTroubleUpstream) {
  ASSERT_EQ(harness.Start(), S_OK);
  harness.downstream.receiveResult = S_FALSE;
  EXPECT_EQ(harness.Push({2, 0}), S_FALSE);  // the downstream pin wants no more
  harness.downstream.receiveResult = S_OK;

  FakeSample oversized;  // more than the 4,096-byte output buffers (as large as the input's)
  oversized.data = Bytes(4098, 0);
  EXPECT_EQ(harness.Push(&oversized), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(harness.Delivered().size(), 1u);
  EXPECT_EQ(oversized.RefCount(), 0);
}

// The filter halves the samples and changes nothing else: an output of another rate or channel
// count, which the downstream pin proposes first, would label the input's data wrongly. The
// output pin's own proposal, the input's type, is the one that connects.
TEST_F(HalfGain, ConnectsItsOutputOnlyWithTheInputsRateAndChannels) {
  const TypeSpec mono8k = PcmSpec{.bits = 16, .channels = 1, .rate = 8000}.Type();
  FilterHarness mono(CreateHalfGainFilter, mono8k);
  mono.downstream.proposals = {kStereo16.Type()};  // 2 channels at 44,100 Hz
  ASSERT_EQ(mono.Start(), S_OK);
  ASSERT_GE(mono.downstream.receivedType.cbFormat, mono8k.format.size());
  EXPECT_EQ(std::vector<BYTE>(mono.downstream.receivedType.pbFormat,
                              mono.downstream.receivedType.pbFormat + mono8k.format.size()),
            mono8k.format);
  EXPECT_EQ(mono.Finish(), "");
}

}  // namespace
