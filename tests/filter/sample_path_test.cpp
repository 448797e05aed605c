// The wrapper's receive path, end of stream and flushing, against the stand-in's real
// allocators and samples and a recording downstream pin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <new>

#include "platform/com_runtime.h"
#include "standin/test_control.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_sample.h"

namespace {

using Bytes = std::vector<BYTE>;
using testing::ElementsAre;

struct ConversionCase {
  const char* what;
  WORD bits;
  Bytes in;
  Bytes out;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.what; }

class Conversion : public WrapperTest, public testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, OneSyncPointPerSampleWithEverySampleReversed) {
  const ConversionCase& c = GetParam();
  ConnectAndPause(c.bits);
  ComPtr<IMediaSample> sample = samples.Make(c.in);
  EXPECT_EQ(Deliver(sample.get()), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, c.out);
  EXPECT_TRUE(downstream.delivered[0].syncPoint);
  BYTE* input = nullptr;
  sample->GetPointer(&input);
  EXPECT_EQ(Bytes(input, input + c.in.size()), c.in);  // the input is only read
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    testing::Values(
        ConversionCase{"16 bits: the two bytes of each word exchanged", 16, {1, 2, 3, 4, 5, 6},
                       {2, 1, 4, 3, 6, 5}},
        ConversionCase{"16 bits: an odd trailing byte is copied, not left unwritten", 16,
                       {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
        ConversionCase{"16 bits: a single byte", 16, {9}, {9}},
        ConversionCase{"8 bits: a byte has no order", 8, {1, 2, 3}, {1, 2, 3}},
        ConversionCase{"24 bits: three bytes reversed, a partial sample stays", 24,
                       {1, 2, 3, 4, 5, 6, 7}, {3, 2, 1, 6, 5, 4, 7}},
        ConversionCase{"32 bits: four bytes reversed, two trailing bytes stay", 32,
                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10}}));

struct SplitCase {
  const char* what;
  WORD bits;
  std::vector<size_t> pieces;  // with output buffers of 32 bytes, for 100 bytes in
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class OversizedSample : public WrapperTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(OversizedSample, IsDeliveredInPiecesWithinTheOutputBuffers) {
  announced.properties.cbBuffer = 8;  // output buffers of 4 x 8 bytes
  ConnectAndPause(GetParam().bits);
  Bytes in(100);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<BYTE>(i);
  const size_t width = GetParam().bits / 8;
  Bytes expected = in;
  for (size_t i = 0; i + width <= expected.size(); i += width)
    std::reverse(expected.begin() + i, expected.begin() + i + width);

  EXPECT_EQ(harness.Push(in, {.times = {{700, 800}}}), S_OK);
  std::vector<size_t> pieces;
  for (const DeliveredSample& piece : harness.Delivered()) {
    EXPECT_LE(piece.data.size(), static_cast<size_t>(piece.size));
    EXPECT_TRUE(piece.syncPoint);
    EXPECT_EQ(piece.start, 700);
    EXPECT_EQ(piece.stop, 800);
    pieces.push_back(piece.data.size());
  }
  EXPECT_EQ(pieces, GetParam().pieces);
  EXPECT_EQ(harness.DeliveredBytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OversizedSample,
    testing::Values(SplitCase{"16 bits in pieces of 32 bytes", 16, {32, 32, 32, 4}},
                    SplitCase{"24 bits in pieces of 30 bytes, whole samples each", 24,
                              {30, 30, 30, 10}},
                    SplitCase{"32 bits in pieces of 32 bytes", 32, {32, 32, 32, 4}}));

TEST_F(WrapperTest, TimesComeFromTheLastSyncPointWithTimes) {
  ConnectAndPause(16);
  struct Step {
    std::optional<PushedSample::Times> times;
    bool sync;
    size_t bytes;
  };
  const Step steps[] = {
      {{}, true, 2},               // nothing yet: 0 and 0
      {{{1000, 2000}}, true, 2},   // becomes the remembered pair
      {{{2000, 3000}}, false, 2},  // not a sync point: 1000 and 2000 again
      {{{5000, 6000}}, true, 0},   // empty: nothing delivered, but remembered
      {{}, false, 2},              // 5000 and 6000
  };
  for (const Step& step : steps) {
    EXPECT_EQ(harness.Push(Bytes(step.bytes, 1), {.times = step.times, .syncPoint = step.sync}),
              S_OK);
  }
  ASSERT_EQ(downstream.delivered.size(), 4u);
  const std::pair<REFERENCE_TIME, REFERENCE_TIME> expected[] = {
      {0, 0}, {1000, 2000}, {1000, 2000}, {5000, 6000}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(downstream.delivered[i].timeResult, S_OK) << i;
    EXPECT_EQ(downstream.delivered[i].start, expected[i].first) << i;
    EXPECT_EQ(downstream.delivered[i].stop, expected[i].second) << i;
    EXPECT_TRUE(downstream.delivered[i].syncPoint) << i;
  }
}

// A sync point with a start and no stop: its outputs stop where the sample's GetTime says, one
// unit after the start (none past the largest time), whatever stop its properties record holds.
TEST_F(WrapperTest, SyncPointWithoutAStopTimeGivesItsOutputsTheStopGetTimeReports) {
  ConnectAndPause(16);
  constexpr REFERENCE_TIME kLargest = std::numeric_limits<REFERENCE_TIME>::max();
  const struct {
    const char* what;
    REFERENCE_TIME start;
    REFERENCE_TIME expectedStop;
  } kCases[] = {
      {"an ordinary start", 1000, 1001},
      {"the largest start", kLargest, kLargest},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    downstream.delivered.clear();
    ComPtr<IMediaSample> sample = samples.Make({1, 2});
    ComPtr<IMediaSample2> sample2;
    ASSERT_EQ(QueryInto(sample.get(), IID_IMediaSample2, sample2), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID;  // no STOPVALID
    props.tStart = c.start;
    props.tStop = 5;  // not valid: the record's leftover, which GetTime does not report
    ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), S_OK);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    ASSERT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    ASSERT_EQ(stop, c.expectedStop);
    sample2.reset();

    EXPECT_EQ(Deliver(sample.get()), S_OK);
    ASSERT_EQ(downstream.delivered.size(), 1u);
    EXPECT_EQ(downstream.delivered[0].start, c.start);
    EXPECT_EQ(downstream.delivered[0].stop, c.expectedStop);
  }
}

TEST_F(WrapperTest, EndOfStreamRefusesMediaUntilStopButPassesOtherStreams) {
  ConnectAndPause(16);
  EXPECT_EQ(input->EndOfStream(), S_OK);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 1);

  ComPtr<IMediaSample> media = samples.Make({1, 2});
  EXPECT_EQ(Deliver(media.get()), S_FALSE);

  FakeSample control;
  control.streamId = AM_STREAM_CONTROL;
  control.data = {1, 2, 3};
  downstream.receiveResult = VFW_E_WRONG_STATE;
  EXPECT_EQ(Deliver(&control), VFW_E_WRONG_STATE);  // the downstream result, unchanged
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].identity, static_cast<IMediaSample*>(&control));
  EXPECT_EQ(downstream.delivered[0].data, Bytes({1, 2, 3}));
  downstream.receiveResult = S_OK;

  // A flush does not end the refusal; Stop does.
  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(Deliver(media.get()), S_FALSE);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(Deliver(media.get()), S_OK);
  EXPECT_EQ(downstream.delivered.size(), 2u);
  EXPECT_EQ(control.RefCount(), 0);
}

TEST_F(WrapperTest, DownstreamAndAllocatorTroubleIsNotReportedUpstream) {
  ConnectAndPause(16);
  ComPtr<IMediaSample> sample = samples.Make({1, 2});
  for (HRESULT refusal : {S_FALSE, E_FAIL}) {
    downstream.receiveResult = refusal;
    EXPECT_EQ(Deliver(sample.get()), S_OK);
  }
  EXPECT_EQ(downstream.delivered.size(), 2u);

  // No output buffer to be had: the sample is dropped without notice.
  output->Deactivate();
  EXPECT_EQ(Deliver(sample.get()), S_OK);
  EXPECT_EQ(downstream.delivered.size(), 2u);
}

TEST_F(WrapperTest, UnreadableOrEmptySamples) {
  ConnectAndPause(16);
  FakeSample unreadable;
  unreadable.data = {1, 2};
  unreadable.getPointerResult = E_POINTER;
  EXPECT_EQ(Deliver(&unreadable), S_FALSE);
  FakeSample empty;  // not a sync point: still no reason to stop sending
  EXPECT_EQ(Deliver(&empty), S_OK);
  EXPECT_THAT(downstream.delivered, testing::IsEmpty());
}

TEST_F(WrapperTest, RepeatedBeginFlushGoesDownstreamOnce) {
  ConnectAndPause(16);
  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(input->BeginFlush(), S_FALSE);
  EXPECT_EQ(downstream.CallCount("BeginFlush"), 1);
  ComPtr<IMediaSample> sample = samples.Make({1, 2});
  EXPECT_EQ(Deliver(sample.get()), S_FALSE);  // refused while flushing
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(downstream.CallCount("EndFlush"), 1);
  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(downstream.CallCount("BeginFlush"), 2);
}

TEST_F(WrapperTest, FlushNeedsBothPinsAndAFailedEndFlushStaysFlushing) {
  ConnectInput(16);
  EXPECT_EQ(input->BeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_FALSE(input->IsFlushing());
  ConnectOutput();
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(input->BeginFlush(), S_OK);
  downstream.endFlushResult = E_FAIL;
  EXPECT_EQ(input->EndFlush(), E_FAIL);
  EXPECT_TRUE(input->IsFlushing());
  downstream.endFlushResult = S_OK;
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_FALSE(input->IsFlushing());
}

TEST_F(WrapperTest, StreamCallsNeedAConnectedOutputAndARunningFilter) {
  ConnectInput(16);
  ComPtr<IMediaSample> sample = samples.Make({1, 2});
  EXPECT_EQ(Deliver(sample.get()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(input->EndOfStream(), VFW_E_NOT_CONNECTED);
  ConnectOutput();
  EXPECT_EQ(Deliver(sample.get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(input->EndOfStream(), VFW_E_WRONG_STATE);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);
  // Called directly, with the two locks the frame holds when it calls them.
  ScopedLock filterLock(filter->FilterLock());
  ScopedLock receiveLock(filter->ReceiveLock());
  EXPECT_EQ(filter->OnStreamStart(), S_OK);
  EXPECT_EQ(filter->OnStreamStop(), S_OK);
}

// A type change that the input pin accepted is the stream's type from that sample on, even when
// the filter then refuses the sample itself.
struct RefusedSampleCase {
  const char* what;
  bool endOfStreamFirst;
  HRESULT getPointer;
};

void PrintTo(const RefusedSampleCase& c, std::ostream* os) { *os << c.what; }

class TypeChangeOfARefusedSample : public WrapperTest,
                                   public testing::WithParamInterface<RefusedSampleCase> {};

TEST_P(TypeChangeOfARefusedSample, HoldsForTheSamplesAfterIt) {
  const RefusedSampleCase& c = GetParam();
  ConnectAndPause(16);
  if (c.endOfStreamFirst) {
    EXPECT_EQ(input->EndOfStream(), S_OK);
  }
  FakeSample changing;
  changing.data = {1, 2, 3, 4, 5, 6};
  changing.getPointerResult = c.getPointer;
  MediaTypeValue deeper;
  changing.CarryType(*PcmSpec{.bits = 24}.Into(&deeper));
  EXPECT_EQ(Deliver(&changing), S_FALSE);
  // After end of stream, a new stream starts with a Stop.
  if (c.endOfStreamFirst) {
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
  }
  ComPtr<IMediaSample> next = samples.Make({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Deliver(next.get()), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({3, 2, 1, 6, 5, 4}));  // 24-bit samples
  EXPECT_EQ(changing.RefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypeChangeOfARefusedSample,
    testing::Values(RefusedSampleCase{"refused after end of stream", true, S_OK},
                    RefusedSampleCase{"refused because its data cannot be reached", false,
                                      E_POINTER}));

TEST_F(WrapperTest, TypeChangeThatCannotBeReadConvertsNothing) {
  ConnectAndPause(16);
  FakeSample changing;
  changing.offersSample2 = false;
  changing.data = {1, 2, 3, 4, 5, 6};
  MediaTypeValue deeper;
  changing.CarryType(*PcmSpec{.bits = 24}.Into(&deeper));
  StandinTestFailTaskAllocation(1);  // the record the sample hands out
  EXPECT_EQ(Deliver(&changing), E_OUTOFMEMORY);
  EXPECT_THAT(downstream.delivered, testing::IsEmpty());
  EXPECT_EQ(wrapper().BitsPerSample(), 16);
}

// A type change whose record names a format block it does not have (a length, no pointer) is
// refused as the same type is refused at connection, without reading the missing block.
TEST_F(WrapperTest, TypeChangeWithoutItsFormatBlockIsRefusedUnread) {
  ConnectAndPause(16);
  MediaTypeValue missing;
  ASSERT_EQ(input->QueryAccept(PcmSpec{.formatBytes = 0}.Into(&missing)), S_FALSE);
  FakeSample changing;
  changing.data = {1, 2, 3, 4};
  changing.CarryType(missing);
  changing.typeChange->cbFormat = sizeof(WAVEFORMATEX);  // a length, and still no block
  EXPECT_EQ(Deliver(&changing), VFW_E_INVALIDMEDIATYPE);
  changing.typeChange->cbFormat = 0;  // the record owns nothing to give back
  EXPECT_THAT(downstream.delivered, testing::IsEmpty());
  EXPECT_EQ(wrapper().BitsPerSample(), 16);
}

TEST_F(WrapperTest, SampleClaimingMoreDataThanItsBufferIsReadWithinIt) {
  ConnectAndPause(16);
  FakeSample overstated;
  overstated.data = {1, 2, 3, 4};
  overstated.actualLength = 1000;  // its buffer holds 4 bytes (GetSize)
  EXPECT_EQ(Deliver(&overstated), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({2, 1, 4, 3}));
}

// Stop on the application's thread while the streaming thread is still checking a sample that
// changes to a type the filter refuses: the whole Stop runs while the sample is read (the frame's
// Stop waits for the receive lock, which this thread holds, so it can take it here).
TEST_F(WrapperTest, RunTimeErrorOfASampleThatStopWaitedForEndsWithTheStop) {
  ConnectAndPause(16);
  FakeSample refused;
  refused.data = {1, 2};
  MediaTypeValue notPcm;
  refused.CarryType(*PcmSpec{.formatTag = 3}.Into(&notPcm));
  refused.whileRead = [this] { EXPECT_EQ(filter->Stop(), S_OK); };
  EXPECT_EQ(Deliver(&refused), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 0);  // that stream has ended already

  ASSERT_EQ(filter->Pause(), S_OK);
  ComPtr<IMediaSample> next = samples.Make({1, 2});
  EXPECT_EQ(Deliver(next.get()), S_OK);
  EXPECT_EQ(downstream.delivered.size(), 1u);
}

TEST_F(WrapperTest, DepthFollowsTheConnectionAndSampleTypesNotQueries) {
  ConnectAndPause(16);
  MediaTypeValue deeper;
  PcmSpec{.bits = 24}.Into(&deeper);
  EXPECT_EQ(input->QueryAccept(&deeper), S_OK);
  EXPECT_EQ(wrapper().BitsPerSample(), 16);  // a question changes nothing

  ComPtr<IMediaSample> sample = samples.Make({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Deliver(sample.get()), S_OK);
  ComPtr<IMediaSample2> changing;
  ASSERT_EQ(QueryInto(sample.get(), IID_IMediaSample2, changing), S_OK);
  ASSERT_EQ(changing->SetMediaType(&deeper), S_OK);
  EXPECT_EQ(Deliver(sample.get()), S_OK);  // carries the 24-bit type
  ASSERT_EQ(downstream.delivered.size(), 2u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({2, 1, 4, 3, 6, 5}));
  EXPECT_EQ(downstream.delivered[1].data, Bytes({3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(wrapper().BitsPerSample(), 24);
}

// The receive path does its lookups, allocations and format decisions once per connection, so
// samples flow without an allocation: were there one, it would use up the failure armed here.
TEST_F(WrapperTest, ReceivingSamplesAllocatesNothing) {
  ConnectAndPause(16);
  ComPtr<IMediaSample> received[] = {samples.Make({1, 2, 3, 4}, SamplePool::Times{0, 10}),
                                     samples.Make({5, 6}, SamplePool::Times{10, 20}),
                                     samples.Make({7, 8, 9, 10})};
  StandinTestFailTaskAllocation(1);
  FailNthNothrowNew(1);
  for (const ComPtr<IMediaSample>& sample : received) EXPECT_EQ(Deliver(sample.get()), S_OK);
  void* block = CoTaskMemAlloc(1);
  int* object = new (std::nothrow) int;
  EXPECT_EQ(block, nullptr) << "the receive path took task memory";
  EXPECT_EQ(object, nullptr) << "the receive path took memory of its own";
  CoTaskMemFree(block);
  delete object;
  StandinTestClearFailures();
  FailNthNothrowNew(0);
  EXPECT_EQ(downstream.delivered.size(), 3u);
}

}  // namespace
