// IMediaSample on the allocator's real samples: times, flags, length, media types and who
// owns their task memory, and the reset that a sample gets on its way back to the pool.
#include <gtest/gtest.h>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"
#include "tests/support/media_types.h"

namespace {

// Serves both as the buffer size the fixture asks for and as the upper bound in the length test,
// so 256 is the longest length accepted and 257 the first one refused.
constexpr LONG kSize = 256;

// Every test starts with one sample already taken from a pool of one. Members are destroyed in
// reverse order of declaration, so the sample is let go before the allocator it came from; keep
// `sample_` declared after `allocator_`.
class MediaSampleTest : public testing::Test {
 protected:
  MediaSampleTest() {
    // The properties are buffer count, buffer size, alignment and prefix. The count of one
    // matters: the pool test relies on getting the same sample back, and a second sample cannot be
    // had while `sample_` is held.
    allocator_ = MakeCommittedAllocator({1, kSize, 1, 0});
    sample_ = TakeSample(allocator_.get());
  }

  // A PCM type whose pUnk is a real counted object, so the test can see who references it.
  AM_MEDIA_TYPE PcmType(WAVEFORMATEX* format) {
    *format = PcmSpec{.bits = 16, .channels = 2, .rate = 48000}.Format();
    // The result borrows both pointers: `pUnk` is stored without a reference being added and
    // `pbFormat` points at the caller's variable. It must therefore not be freed as a media type,
    // and the format has to outlive it. The sample size of 4 is 2 channels of 16 bits, or 2 * 2
    // bytes.
    return {MEDIATYPE_Audio,
            MEDIASUBTYPE_PCM,
            TRUE,
            FALSE,
            4,
            FORMAT_WaveFormatEx,
            typeOwner_.get(),
            sizeof(*format),
            reinterpret_cast<BYTE*>(format)};
  }

  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMediaSample> sample_;
  // Used purely as an object with a reference count; zero buffers of zero bytes are asked for
  // because no sample is ever taken from it.
  ComPtr<IMemAllocator> typeOwner_ = MakeAllocator({0, 0, 1, 0});
};

TEST_F(MediaSampleTest, TimesAsSetAndCleared) {
  struct Case {
    const char* what;
    bool giveStart;
    bool giveStop;
    HRESULT expected;
    // Compared only when `expected` is a success code. VFW_S_NO_STOP_TIME is one, so its 101
    // (start 100 plus 1) is checked, while the zeros in the failing rows are not.
    REFERENCE_TIME expectedStop;
  };
  const Case kCases[] = {
      {"start and stop", true, true, S_OK, 250},
      {"start only: the stop is one after it", true, false, VFW_S_NO_STOP_TIME, 101},
      {"no start clears both", false, true, VFW_E_SAMPLE_TIME_NOT_SET, 0},
      {"nothing", false, false, VFW_E_SAMPLE_TIME_NOT_SET, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    REFERENCE_TIME start = 100, stop = 250;
    // Valid times are set before each case so that there is something to replace or clear. Without
    // them the rows without a start would also pass if SetTime did nothing.
    REFERENCE_TIME earlierStart = 7, earlierStop = 9;
    ASSERT_EQ(sample_->SetTime(&earlierStart, &earlierStop), S_OK);
    ASSERT_EQ(sample_->SetTime(c.giveStart ? &start : nullptr, c.giveStop ? &stop : nullptr), S_OK);
    REFERENCE_TIME gotStart = 0, gotStop = 0;
    EXPECT_EQ(sample_->GetTime(&gotStart, &gotStop), c.expected);
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(gotStart, 100);
      EXPECT_EQ(gotStop, c.expectedStop);
    }
  }
  REFERENCE_TIME t = 0;
  // The last case left the sample without times, so these also show that a null pointer is
  // reported ahead of the missing time.
  EXPECT_EQ(sample_->GetTime(nullptr, &t), E_POINTER);
  EXPECT_EQ(sample_->GetTime(&t, nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTimesAsSetAndCleared) {
  LONGLONG start = 0, stop = 0;
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG first = 10, last = 20;
  EXPECT_EQ(sample_->SetMediaTime(&first, &last), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(stop, 20);
  // Unlike SetTime, a start without a stop is refused here. A null start clears the pair even when
  // a stop is given.
  EXPECT_EQ(sample_->SetMediaTime(&first, nullptr), E_POINTER);
  EXPECT_EQ(sample_->SetMediaTime(nullptr, &last), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, FlagsAnswerWhatWasLastSet) {
  struct Flag {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which lets one loop drive three
    // differently named pairs of methods.
    HRESULT (*is)(IMediaSample*);
    HRESULT (*set)(IMediaSample*, BOOL);
  };
  const Flag kFlags[] = {
      {"sync point", [](IMediaSample* s) { return s->IsSyncPoint(); },
       [](IMediaSample* s, BOOL on) { return s->SetSyncPoint(on); }},
      {"preroll", [](IMediaSample* s) { return s->IsPreroll(); },
       [](IMediaSample* s, BOOL on) { return s->SetPreroll(on); }},
      {"discontinuity", [](IMediaSample* s) { return s->IsDiscontinuity(); },
       [](IMediaSample* s, BOOL on) { return s->SetDiscontinuity(on); }},
  };
  for (const Flag& f : kFlags) {
    SCOPED_TRACE(f.what);
    // S_FALSE is a success code too, so the answers are compared exactly; SUCCEEDED could not tell
    // a set flag from a clear one.
    EXPECT_EQ(f.is(sample_.get()), S_FALSE);
    EXPECT_EQ(f.set(sample_.get(), TRUE), S_OK);
    EXPECT_EQ(f.is(sample_.get()), S_OK);
    EXPECT_EQ(f.set(sample_.get(), FALSE), S_OK);
    EXPECT_EQ(f.is(sample_.get()), S_FALSE);
  }
}

TEST_F(MediaSampleTest, ActualLengthWithinTheSize) {
  struct Case {
    LONG length;
    HRESULT expected;
    LONG after;
  };
  // The rows run in order on one sample, so `after` depends on the rows before it: the 256
  // expected after the refused 257 and -1 is what the second row set. Reordering the rows changes
  // the expected values.
  const Case kCases[] = {
      {10, S_OK, 10},
      {kSize, S_OK, kSize},
      {kSize + 1, VFW_E_BUFFER_OVERFLOW, kSize},  // refused, the last length stays
      {-1, E_INVALIDARG, kSize},
      {0, S_OK, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(sample_->SetActualDataLength(c.length), c.expected);
    EXPECT_EQ(sample_->GetActualDataLength(), c.after);
  }
  EXPECT_EQ(sample_->GetSize(), kSize);
  EXPECT_EQ(sample_->GetPointer(nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTypesAreDeepCopiesInTaskMemory) {
  // A non-null pointer that is never dereferenced; finding null afterwards proves that the call
  // wrote to it.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(this);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(sample_->GetMediaType(nullptr), E_POINTER);

  // Block and reference counts are compared with these starting values, so whatever was already
  // alive does not matter.
  const LONG blocks = StandinTestLiveTaskBlocks();
  const ULONG refs = RefCount(typeOwner_.get());
  WAVEFORMATEX format;
  AM_MEDIA_TYPE type = PcmType(&format);
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 2);  // record and format block
  EXPECT_EQ(RefCount(typeOwner_.get()), refs + 1);
  format.nChannels = 6;  // the sample's copy is its own

  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  // Two blocks belong to the sample's copy and two to the caller's, and each copy holds its own
  // reference on `pUnk`.
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 4);
  EXPECT_EQ(RefCount(typeOwner_.get()), refs + 2);
  EXPECT_NE(got->pbFormat, type.pbFormat);
  EXPECT_EQ(got->subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(got->lSampleSize, 4u);
  EXPECT_EQ(got->pUnk, typeOwner_.get());
  ASSERT_EQ(got->cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(got->pbFormat)->nChannels, 2);
  // The caller owns what GetMediaType returned. Freeing it gives back two blocks and one
  // reference; clearing the sample's type below gives back the rest, which returns both counts to
  // their starting values.
  DeleteTaskMediaType(got);

  EXPECT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);
  EXPECT_EQ(RefCount(typeOwner_.get()), refs);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
}

TEST_F(MediaSampleTest, MediaTypeCopiesThatRunOutOfTaskMemoryLeaveNothing) {
  WAVEFORMATEX format;
  AM_MEDIA_TYPE type = PcmType(&format);
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  const LONG blocks = StandinTestLiveTaskBlocks();
  const ULONG refs = RefCount(typeOwner_.get());
  // A shallow copy that shares the format and `pUnk`, which is enough as it is only read. The
  // different subtype would reveal a failed SetMediaType that had replaced the old type anyway.
  AM_MEDIA_TYPE other = type;
  other.subtype = MEDIASUBTYPE_WAVE;
  for (LONG nth : {1, 2}) {  // the record, then the format block
    SCOPED_TRACE(nth);
    // Armed again before each call, since the failure is used up by the call it hits; the
    // GetMediaType at the end of the loop succeeds without disarming anything. With 2, the first
    // block has already been allocated and must be freed again.
    StandinTestFailTaskAllocation(nth);
    AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(this);
    EXPECT_EQ(sample_->GetMediaType(&got), E_OUTOFMEMORY);
    EXPECT_EQ(got, nullptr);
    StandinTestFailTaskAllocation(nth);
    EXPECT_EQ(sample_->SetMediaType(&other), E_OUTOFMEMORY);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);
    EXPECT_EQ(RefCount(typeOwner_.get()), refs);
    // The sample kept the type it had.
    ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
    EXPECT_EQ(got->subtype, MEDIASUBTYPE_PCM);
    DeleteTaskMediaType(got);
  }
}

TEST_F(MediaSampleTest, ComesBackFromThePoolWithNothingOfItsLastUse) {
  REFERENCE_TIME start = 1, stop = 2;
  LONGLONG mediaStart = 3, mediaStop = 4;
  WAVEFORMATEX format;
  AM_MEDIA_TYPE type = PcmType(&format);
  ASSERT_EQ(sample_->SetTime(&start, &stop), S_OK);
  ASSERT_EQ(sample_->SetMediaTime(&mediaStart, &mediaStop), S_OK);
  ASSERT_EQ(sample_->SetSyncPoint(TRUE), S_OK);
  ASSERT_EQ(sample_->SetPreroll(TRUE), S_OK);
  ASSERT_EQ(sample_->SetDiscontinuity(TRUE), S_OK);
  ASSERT_EQ(sample_->SetActualDataLength(kSize), S_OK);
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample_->QueryInterface(IID_IMediaSample2, sample2.put_void()), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  // The whole record is read first, so that SetProperties writes back what was set above and
  // changes just the stream id and the type-specific flags.
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  props.dwStreamId = AM_STREAM_CONTROL;
  props.dwTypeSpecificFlags = 0x55;
  ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  BYTE* before = nullptr;
  ASSERT_EQ(sample_->GetPointer(&before), S_OK);
  // This pointer holds a reference of its own. If it were kept, resetting `sample_` would not be
  // the last release and the sample would not return to the pool.
  sample2.reset();

  const LONG blocks = StandinTestLiveTaskBlocks();
  const ULONG refs = RefCount(typeOwner_.get());
  sample_.reset();
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks - 2);  // its media type, freed
  EXPECT_EQ(RefCount(typeOwner_.get()), refs - 1);

  sample_ = TakeSample(allocator_.get());  // a pool of one: the same sample
  BYTE* after = nullptr;
  ASSERT_EQ(sample_->GetPointer(&after), S_OK);
  // The same buffer address shows that this is the earlier sample; with another one, the checks
  // below would prove nothing about the reset.
  ASSERT_EQ(after, before);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample_->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(sample_->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample_->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample_->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(sample_->GetActualDataLength(), 0);
  AM_MEDIA_TYPE* got = nullptr;
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  ASSERT_EQ(sample_->QueryInterface(IID_IMediaSample2, sample2.put_void()), S_OK);
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
  EXPECT_EQ(props.dwTypeSpecificFlags, 0u);
  EXPECT_EQ(props.dwSampleFlags, 0u);
}

TEST_F(MediaSampleTest, AnswersTheSampleInterfacesOnly) {
  for (const IID* iid : {&IID_IUnknown, &IID_IMediaSample, &IID_IMediaSample2}) {
    void* answer = nullptr;
    EXPECT_EQ(sample_->QueryInterface(*iid, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<void*>(sample_.get()));
    // One reference is the fixture's and one came from the query. As each interface answers with
    // the same address, releasing through `sample_` balances it and the next round starts from one
    // again.
    EXPECT_EQ(RefCount(sample_.get()), 2u);
    sample_->Release();
  }
  // Starts non-null so that the refused query is seen to clear it, and the count below shows that
  // the refusal left no reference behind.
  void* answer = this;
  EXPECT_EQ(sample_->QueryInterface(IID_IMemAllocator, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(RefCount(sample_.get()), 1u);
}

}  // namespace
