// The frame's helpers for what every filter writes alike, through a probe filter written on
// them, between the harness's fake pins with the stand-in's real allocators and samples:
// buffer sizing from the input allocator, output samples acquired, stamped and delivered, and
// the properties carried over from the received sample.
#include <gtest/gtest.h>

#include <limits>

#include "framework/default_allocator.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/probe_filter.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_sample.h"
#include "tests/support/filter_harness.h"

namespace {

using Bytes = std::vector<BYTE>;

class FrameHelpers : public testing::Test {
 protected:
  FrameHelpers() { Probe() = {}; }
  ~FrameHelpers() override { Probe() = {}; }
};

struct SizingCase {
  const char* what;
  LONG scale;
  LONG minimumBytes;
  HRESULT result;
  LONG bytes;  // of the one output buffer, with input buffers of 4,096 bytes
};

void PrintTo(const SizingCase& c, std::ostream* os) { *os << c.what; }

class Sizing : public FrameHelpers, public testing::WithParamInterface<SizingCase> {};

// SizeOutputBuffers called as the output pin's allocator negotiation calls it, on a stand-in
// allocator, with a request whose count and alignment the downstream pin chose.
HRESULT SizeOutput(FilterHarness& harness, IMemAllocator* allocator,
                   ALLOCATOR_PROPERTIES* request) {
  ProbeFilter* probe = ProbeOf(harness.Made());
  ScopedLock hold(probe->FilterLock());
  return probe->SizeOutputBuffers(allocator, request);
}

TEST_P(Sizing, OneByteAlignedBufferAMultipleOfTheInputs) {
  const SizingCase& c = GetParam();
  Probe().scale = c.scale;
  Probe().minimumBytes = c.minimumBytes;
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type(), {3, 4096, 1, 0});
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(MakeDefaultAllocator(allocator.put()), S_OK);
  ALLOCATOR_PROPERTIES request{5, 0, 8, 0};
  EXPECT_EQ(SizeOutput(harness, allocator.get(), &request), E_UNEXPECTED);  // nothing upstream
  EXPECT_EQ(request.cBuffers, 5);

  ASSERT_EQ(harness.ConnectInput(), S_OK);
  EXPECT_EQ(SizeOutput(harness, allocator.get(), &request), c.result);
  if (FAILED(c.result)) {
    EXPECT_EQ(request.cbBuffer, 0);  // left as it was
    return;
  }
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(allocator->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 1);
  EXPECT_EQ(granted.cbAlign, 1);
  EXPECT_EQ(granted.cbBuffer, c.bytes);
}

constexpr LONG kLargest = std::numeric_limits<LONG>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, Sizing,
    testing::Values(SizingCase{"as large as the input's", 1, 1, S_OK, 4096},
                    SizingCase{"three times as large", 3, 1, S_OK, 12288},        // 3 x 4,096
                    SizingCase{"the minimum when more", 1, 10000, S_OK, 10000},   // > 4,096
                    SizingCase{"the multiple when more", 4, 10000, S_OK, 16384},  // 4 x 4,096
                    SizingCase{"a scale below 1 refused", 0, 1, E_INVALIDARG, 0},
                    // 4,096 x 524,288 is 2^31, one past the LONG range.
                    SizingCase{"a multiple beyond LONG", kLargest / 4096 + 1, 1, E_OUTOFMEMORY,
                               0}));

struct StampCase {
  const char* what;
  DWORD flags;  // of the stamp, whose times are 10 and 20
  bool withType;  // the stamp points to a type to announce
  HRESULT timeResult;  // GetTime on the delivered sample
  REFERENCE_TIME stop;  // its stop, when it has times (its start is 10)
  bool syncPoint;
  bool discontinuity;
  bool preroll;
  bool typeChange;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.what; }

class Stamping : public FrameHelpers, public testing::WithParamInterface<StampCase> {};

TEST_P(Stamping, WritesWhatTheStampSaysAndNothingElse) {
  const StampCase& c = GetParam();
  MediaTypeValue mono;
  PcmSpec{.channels = 1}.Into(&mono);
  Probe().stamp = SampleStamp{c.flags, 10, 20, c.withType ? &mono : nullptr};
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  // The received sample has times, is a sync point, a discontinuity and preroll: none of it
  // reaches the output unless the stamp says so.
  EXPECT_EQ(harness.Push({1, 2, 3},
                         {.times = {{7, 8}}, .discontinuity = true, .preroll = true}),
            S_OK);
  ASSERT_EQ(harness.Delivered().size(), 1u);
  const DeliveredSample& got = harness.Delivered()[0];
  EXPECT_EQ(got.data, Bytes({1, 2, 3}));
  EXPECT_EQ(got.timeResult, c.timeResult);
  if (SUCCEEDED(c.timeResult)) {
    EXPECT_EQ(got.start, 10);
    EXPECT_EQ(got.stop, c.stop);
  }
  EXPECT_EQ(got.syncPoint, c.syncPoint);
  EXPECT_EQ(got.discontinuity, c.discontinuity);
  EXPECT_EQ(got.preroll, c.preroll);
  EXPECT_EQ(got.mediaType.has_value(), c.typeChange);
  if (c.typeChange) {
    EXPECT_EQ(got.mediaType->format, PcmSpec{.channels = 1}.FormatBlock());
  }
}

constexpr HRESULT kNoTimes = VFW_E_SAMPLE_TIME_NOT_SET;
constexpr DWORD kTimes = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

INSTANTIATE_TEST_SUITE_P(
    Table, Stamping,
    testing::Values(
        StampCase{"an empty stamp", 0, false, kNoTimes, 0, false, false, false, false},
        StampCase{"a sync point", AM_SAMPLE_SPLICEPOINT, false, kNoTimes, 0, true, false, false,
                  false},
        StampCase{"start and stop", kTimes, false, S_OK, 20, false, false, false, false},
        // A start alone: the sample reports the stop one unit after it, 11.
        StampCase{"a start only", AM_SAMPLE_TIMEVALID, false, VFW_S_NO_STOP_TIME, 11, false,
                  false, false, false},
        StampCase{"a stop without a start is no time", AM_SAMPLE_STOPVALID, false, kNoTimes, 0,
                  false, false, false, false},
        StampCase{"a discontinuity", AM_SAMPLE_DATADISCONTINUITY, false, kNoTimes, 0, false, true,
                  false, false},
        StampCase{"preroll", AM_SAMPLE_PREROLL, false, kNoTimes, 0, false, false, true, false},
        StampCase{"a type change", AM_SAMPLE_TYPECHANGED, true, kNoTimes, 0, false, false, false,
                  true},
        StampCase{"a type change without a type announces none", AM_SAMPLE_TYPECHANGED, false,
                  kNoTimes, 0, false, false, false, false},
        StampCase{"a type without the flag announces none", 0, true, kNoTimes, 0, false, false,
                  false, false},
        StampCase{"everything",
                  kTimes | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY |
                      AM_SAMPLE_PREROLL | AM_SAMPLE_TYPECHANGED,
                  true, S_OK, 20, true, true, true, true},
        // Bits that are no property of the stamp's set.
        StampCase{"other flags are ignored", AM_SAMPLE_TIMEDISCONTINUITY | AM_SAMPLE_ENDOFSTREAM,
                  false, kNoTimes, 0, false, false, false, false}));

struct CarryCase {
  const char* what;
  PushedSample in;
  HRESULT timeResult;
  bool syncPoint;
  bool discontinuity;
  bool preroll;
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.what; }

class Carrying : public FrameHelpers, public testing::WithParamInterface<CarryCase> {};

TEST_P(Carrying, TheOutputHasTheReceivedSamplesProperties) {
  const CarryCase& c = GetParam();
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push({5, 6}, c.in), S_OK);
  ASSERT_EQ(harness.Delivered().size(), 1u);
  const DeliveredSample& got = harness.Delivered()[0];
  EXPECT_EQ(got.timeResult, c.timeResult);
  if (c.in.times) {
    EXPECT_EQ(got.start, c.in.times->start);
    EXPECT_EQ(got.stop, c.in.times->stop);
  }
  EXPECT_EQ(got.syncPoint, c.syncPoint);
  EXPECT_EQ(got.discontinuity, c.discontinuity);
  EXPECT_EQ(got.preroll, c.preroll);
  EXPECT_EQ(got.mediaType.has_value(), c.in.typeChange.has_value());
  if (c.in.typeChange) {
    EXPECT_EQ(got.mediaType->format, c.in.typeChange->format);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Carrying,
    testing::Values(
        CarryCase{"times and a sync point", {.times = {{100, 200}}}, S_OK, true, false, false},
        CarryCase{"nothing", {.syncPoint = false}, kNoTimes, false, false, false},
        CarryCase{"a discontinuity without times", {.syncPoint = false, .discontinuity = true},
                  kNoTimes, false, true, false},
        CarryCase{"preroll", {.times = {{0, 1}}, .preroll = true}, S_OK, true, false, true},
        CarryCase{"a type change",
                  {.syncPoint = false, .typeChange = PcmSpec{.rate = 8000}.Type()},
                  kNoTimes, false, false, false}));

TEST_F(FrameHelpers, AcquireOutputAnswersForABufferTooSmallAndGivesItBack) {
  Probe().extraNeeded = 1;  // one byte more than the 4,096-byte output buffer holds
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push(Bytes(4096, 1)), VFW_E_BUFFER_OVERFLOW);
  EXPECT_TRUE(harness.Delivered().empty());
  EXPECT_EQ(harness.Finish(), "");  // the output sample went back to its allocator
}

TEST_F(FrameHelpers, AcquireOutputAnswersForNoBuffer) {
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  // As Stop leaves it, while a sample is still on its way.
  ASSERT_EQ(ProbeOf(harness.Made())->OutputPin()->Deactivate(), S_OK);
  EXPECT_EQ(harness.Push({1, 2}), VFW_E_NOT_COMMITTED);
  EXPECT_TRUE(harness.Delivered().empty());
}

// Output samples from a downstream allocator that hands out a sample the test made.
struct UnusableBufferCase {
  const char* what;
  HRESULT getPointer;
  bool nullPointer;
  size_t bytes;  // the sample's buffer, for 2 bytes received
  HRESULT result;
};

void PrintTo(const UnusableBufferCase& c, std::ostream* os) { *os << c.what; }

class UnusableBuffer : public FrameHelpers,
                       public testing::WithParamInterface<UnusableBufferCase> {};

TEST_P(UnusableBuffer, IsAnsweredAndGivenBack) {
  const UnusableBufferCase& c = GetParam();
  FakeSample handed;
  handed.data = Bytes(c.bytes, 0);
  handed.getPointerResult = c.getPointer;
  handed.nullPointer = c.nullPointer;
  FakeAllocator offered;
  offered.sampleToHand = &handed;
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  harness.downstream.allocatorToOffer.assign(&offered);
  ASSERT_EQ(harness.Start(), S_OK);
  ASSERT_EQ(harness.downstream.notifiedAllocator.get(), &offered);
  EXPECT_EQ(harness.Push({1, 2}), c.result);
  EXPECT_EQ(harness.Delivered().size(), SUCCEEDED(c.result) ? 1u : 0u);
  EXPECT_EQ(handed.RefCount(), 0);
  harness.downstream.allocatorToOffer.reset();
  EXPECT_EQ(harness.Finish(), "");
  EXPECT_EQ(offered.RefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableBuffer,
    testing::Values(UnusableBufferCase{"GetPointer fails", E_FAIL, false, 2, E_FAIL},
                    UnusableBufferCase{"GetPointer gives null", S_OK, true, 2, E_POINTER},
                    UnusableBufferCase{"one byte for two", S_OK, false, 1, VFW_E_BUFFER_OVERFLOW},
                    // The same sample, usable: delivered (to show the fixture can succeed).
                    UnusableBufferCase{"two bytes for two", S_OK, false, 2, S_OK}));

TEST_F(FrameHelpers, DeliverSendsNothingWhenTheTypeCannotBeCopied) {
  MediaTypeValue mono;
  PcmSpec{.channels = 1}.Into(&mono);
  Probe().stamp = SampleStamp{AM_SAMPLE_TYPECHANGED, 0, 0, &mono};
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  StandinTestFailTaskAllocation(1);  // the sample's copy of the type
  EXPECT_EQ(harness.Push({1, 2}), E_OUTOFMEMORY);
  StandinTestClearFailures();
  EXPECT_TRUE(harness.Delivered().empty());
  EXPECT_EQ(harness.Finish(), "");
}

}  // namespace
