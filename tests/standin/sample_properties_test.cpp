// IMediaSample2 on the allocator's real samples: the record sizes that GetProperties and
// SetProperties accept, what the record says of the sample, and a round trip.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"
#include "tests/support/media_types.h"

namespace {

// These tests drive one pooled sample through two interfaces, IMediaSample and IMediaSample2, and
// check that both see the same state. The fixture commits a one-buffer allocator, takes its sample
// and prepares a PCM type. Tests set state through one interface and read it back through the
// other, or compare whole records before and after a refused call. Counts of live task memory
// blocks show when the sample's own media type is kept or released.
constexpr LONG kSize = 128;
constexpr DWORD kRecord = sizeof(AM_SAMPLE2_PROPERTIES);
// The fields up to and including pMediaType: the least that SetProperties takes.
constexpr DWORD kLeast =
    offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(AM_SAMPLE2_PROPERTIES::pMediaType);

class SampleProperties : public testing::Test {
 protected:
  // type_ borrows format_ through pbFormat, so both must outlive a call that is given the type,
  // and the type must not be freed as if it owned its format block.
  SampleProperties() {
    allocator_ = MakeCommittedAllocator({1, kSize, 1, 0});
    sample_ = TakeSample(allocator_.get());
    EXPECT_EQ(sample_->QueryInterface(IID_IMediaSample2, sample2_.put_void()), S_OK);
    format_ = PcmSpec{.bits = 16, .channels = 1, .rate = 8000}.Format();
    type_ = {MEDIATYPE_Audio,
             MEDIASUBTYPE_PCM,
             TRUE,
             FALSE,
             2,
             FORMAT_WaveFormatEx,
             nullptr,
             sizeof(format_),
             reinterpret_cast<BYTE*>(&format_)};
  }

  // The returned pMediaType still belongs to the sample: callers must not free it, nor follow it
  // once the sample's type has been replaced or cleared.
  AM_SAMPLE2_PROPERTIES Get() {
    AM_SAMPLE2_PROPERTIES props;
    // Bytes that the call leaves unwritten then hold zero instead of stack leftovers, which
    // matters to the tests that compare whole records with memcmp.
    std::memset(&props, 0, sizeof(props));
    EXPECT_EQ(sample2_->GetProperties(kRecord, reinterpret_cast<BYTE*>(&props)), S_OK);
    return props;
  }

  BYTE* Buffer() {
    BYTE* pointer = nullptr;
    EXPECT_EQ(sample_->GetPointer(&pointer), S_OK);
    return pointer;
  }

  // Members are destroyed in reverse order, so both references to the sample are released before
  // the allocator's.
  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMediaSample> sample_;
  ComPtr<IMediaSample2> sample2_;
  WAVEFORMATEX format_;
  AM_MEDIA_TYPE type_;
};

TEST_F(SampleProperties, GetCopiesAsMuchOfTheRecordAsAsked) {
  struct Case {
    DWORD cb;
    bool nullRecord;
    HRESULT expected;
  };
  // A null record is an error only when bytes are asked for: zero bytes into null succeeds. One
  // byte more than the record is refused, though the array below has room for it.
  const Case kCases[] = {
      {kRecord + 1, false, E_INVALIDARG},
      {kRecord, true, E_POINTER},
      {0, true, S_OK},
      {kLeast, false, S_OK},
      {kRecord, false, S_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cb);
    BYTE bytes[kRecord + 8];
    // The fill marks untouched bytes. For kLeast, cbData must report kLeast and each byte from
    // that offset on must still be 0xCD.
    std::memset(bytes, 0xCD, sizeof(bytes));
    EXPECT_EQ(sample2_->GetProperties(c.cb, c.nullRecord ? nullptr : bytes), c.expected);
    if (c.expected != S_OK || c.nullRecord) continue;
    DWORD cbData = 0;
    std::memcpy(&cbData, bytes, sizeof(cbData));
    EXPECT_EQ(cbData, c.cb);
    for (DWORD i = c.cb; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0xCD) << "byte " << i;
  }
}

TEST_F(SampleProperties, GetDescribesTheSample) {
  REFERENCE_TIME start = 500, stop = 800;
  ASSERT_EQ(sample_->SetTime(&start, &stop), S_OK);
  ASSERT_EQ(sample_->SetSyncPoint(TRUE), S_OK);
  ASSERT_EQ(sample_->SetPreroll(TRUE), S_OK);
  ASSERT_EQ(sample_->SetDiscontinuity(TRUE), S_OK);
  ASSERT_EQ(sample_->SetActualDataLength(10), S_OK);
  ASSERT_EQ(sample_->SetMediaType(&type_), S_OK);

  // Counted after SetMediaType, so the sample's copy of the type is already included and a further
  // block could come only from GetProperties.
  const LONG blocks = StandinTestLiveTaskBlocks();
  const AM_SAMPLE2_PROPERTIES props = Get();
  EXPECT_EQ(props.dwSampleFlags, AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL |
                                     AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED |
                                     AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  EXPECT_EQ(props.tStart, 500);
  EXPECT_EQ(props.tStop, 800);
  EXPECT_EQ(props.lActual, 10);
  EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
  EXPECT_EQ(props.pbBuffer, Buffer());
  EXPECT_EQ(props.cbBuffer, kSize);
  // The sample's own type, not a copy: nothing allocated, the same record each time.
  ASSERT_NE(props.pMediaType, nullptr);
  EXPECT_NE(props.pMediaType, &type_);
  EXPECT_EQ(props.pMediaType->subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(Get().pMediaType, props.pMediaType);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);

  // A start without a stop keeps TIMEVALID but drops STOPVALID, and a null type drops TYPECHANGED.
  // The mask leaves out the other flags set earlier.
  ASSERT_EQ(sample_->SetTime(&start, nullptr), S_OK);
  ASSERT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(
      Get().dwSampleFlags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED),
      AM_SAMPLE_TIMEVALID);
  EXPECT_EQ(Get().pMediaType, nullptr);
}

TEST_F(SampleProperties, SetRefusesRecordsThatDoNotFitTheSample) {
  struct Case {
    const char* what;
    std::function<void(AM_SAMPLE2_PROPERTIES&, DWORD& cb)> change;
    HRESULT expected;
  };
  // Two lengths are in play: cb, the bytes passed, and cbData, the record's own claim. Cases that
  // leave both alone pass a full record, so the buffer fields count and must match the sample.
  // lActual may run from 0 to kSize, so 129 and -1 are both refused.
  const Case kCases[] = {
      {"shorter than the fields up to pMediaType",
       [](auto& p, DWORD& cb) { p.cbData = cb = kLeast - 1; }, E_INVALIDARG},
      {"longer than the record", [](auto& p, DWORD& cb) { p.cbData = cb = kRecord + 1; },
       E_INVALIDARG},
      {"cbData below the least", [](auto& p, DWORD&) { p.cbData = kLeast - 1; }, E_INVALIDARG},
      {"cbData beyond the bytes given",
       [](auto& p, DWORD& cb) {
         p.cbData = kRecord;
         cb = kLeast;
       },
       E_INVALIDARG},
      {"another buffer", [](auto& p, DWORD&) { ++p.pbBuffer; }, E_INVALIDARG},
      {"another size", [](auto& p, DWORD&) { --p.cbBuffer; }, E_INVALIDARG},
      {"length beyond the size", [](auto& p, DWORD&) { p.lActual = kSize + 1; },
       VFW_E_BUFFER_OVERFLOW},
      {"negative length", [](auto& p, DWORD&) { p.lActual = -1; }, VFW_E_BUFFER_OVERFLOW},
      {"type change without a type",
       [](auto& p, DWORD&) {
         p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
         p.pMediaType = nullptr;
       },
       E_INVALIDARG},
  };
  ASSERT_EQ(sample_->SetActualDataLength(3), S_OK);
  const AM_SAMPLE2_PROPERTIES before = Get();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AM_SAMPLE2_PROPERTIES props = before;
    DWORD cb = kRecord;
    c.change(props, cb);
    // The spare bytes keep the kRecord + 1 case inside the array.
    BYTE bytes[kRecord + 8] = {};
    std::memcpy(bytes, &props, sizeof(props));
    EXPECT_EQ(sample2_->SetProperties(cb, bytes), c.expected);
    // A refusal must be all or nothing, so the sample's whole record is compared, not just the
    // field that the case changed.
    const AM_SAMPLE2_PROPERTIES after = Get();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
  }
  EXPECT_EQ(sample2_->SetProperties(kRecord, nullptr), E_POINTER);
}

TEST_F(SampleProperties, SetRoundTripsAFullRecordFromUnalignedBytes) {
  // Starting from the sample's own record keeps cbData, pbBuffer and cbBuffer acceptable; only the
  // fields set below differ.
  AM_SAMPLE2_PROPERTIES props = Get();
  props.dwTypeSpecificFlags = 7;
  props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                        AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  props.lActual = 33;
  props.tStart = 1000;
  props.tStop = 2000;
  props.dwStreamId = AM_STREAM_CONTROL;
  props.pMediaType = &type_;
  BYTE bytes[kRecord + 1];
  // Placing the record one byte into the array means SetProperties cannot count on an aligned
  // argument.
  std::memcpy(bytes + 1, &props, sizeof(props));
  ASSERT_EQ(sample2_->SetProperties(kRecord, bytes + 1), S_OK);

  const AM_SAMPLE2_PROPERTIES got = Get();
  EXPECT_EQ(got.dwTypeSpecificFlags, 7u);
  EXPECT_EQ(got.dwSampleFlags, props.dwSampleFlags);
  EXPECT_EQ(got.lActual, 33);
  EXPECT_EQ(got.tStart, 1000);
  EXPECT_EQ(got.tStop, 2000);
  EXPECT_EQ(got.dwStreamId, AM_STREAM_CONTROL);
  ASSERT_NE(got.pMediaType, nullptr);
  EXPECT_NE(got.pMediaType, &type_);  // a copy of its own
  EXPECT_EQ(got.pMediaType->formattype, FORMAT_WaveFormatEx);
  EXPECT_NE(got.pMediaType->pbFormat, type_.pbFormat);

  // The flags, length and times set through the record must also show through the older
  // interface's getters.
  EXPECT_EQ(sample_->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample_->IsPreroll(), S_OK);
  EXPECT_EQ(sample_->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample_->GetActualDataLength(), 33);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample_->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 2000);
}

TEST_F(SampleProperties, SetTakesTheShortestRecordAndClearsATypeNotMarkedChanged) {
  ASSERT_EQ(sample_->SetMediaType(&type_), S_OK);
  const LONG blocks = StandinTestLiveTaskBlocks();
  AM_SAMPLE2_PROPERTIES props = Get();
  // cbData, not the larger cb passed below, decides where the record ends. A null buffer would be
  // refused in a full record, as the "another buffer" case is.
  props.cbData = kLeast;
  // Without TYPECHANGED the type is dropped even though props.pMediaType is still set. That
  // pointer is the sample's own type, so it must not be followed after the call.
  props.dwSampleFlags = AM_SAMPLE_TIMEVALID;
  props.tStart = 40;
  props.dwStreamId = AM_STREAM_CONTROL;
  // Given, but beyond cbData, so not part of the record.
  props.pbBuffer = nullptr;
  props.cbBuffer = 0;
  ASSERT_EQ(sample2_->SetProperties(kRecord, reinterpret_cast<BYTE*>(&props)), S_OK);

  EXPECT_EQ(Get().dwStreamId, AM_STREAM_CONTROL);
  EXPECT_EQ(Get().pMediaType, nullptr);
  // The two blocks released are the type record and its format block.
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks - 2);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 40);
  // With no valid stop, GetTime reports start plus one: 40 gives 41.
  EXPECT_EQ(stop, 41);
}

TEST_F(SampleProperties, SetThatRunsOutOfTaskMemoryChangesNothing) {
  const AM_SAMPLE2_PROPERTIES before = Get();
  AM_SAMPLE2_PROPERTIES props = before;
  // The record is otherwise acceptable, so allocation is the only thing that can fail. Since flags
  // and length must also stay as they were, the type has to be copied before any of them is
  // stored.
  props.dwSampleFlags = AM_SAMPLE_TYPECHANGED | AM_SAMPLE_SPLICEPOINT;
  props.pMediaType = &type_;
  props.lActual = 5;
  for (LONG nth : {1, 2}) {  // the record, then the format block
    SCOPED_TRACE(nth);
    // Armed anew on each pass: with 1 the first allocation fails, with 2 the first succeeds and
    // the second fails, leaving a half-made copy that must not reach the sample.
    StandinTestFailTaskAllocation(nth);
    EXPECT_EQ(sample2_->SetProperties(kRecord, reinterpret_cast<BYTE*>(&props)), E_OUTOFMEMORY);
    const AM_SAMPLE2_PROPERTIES after = Get();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
  }
}

}  // namespace
