/*
 * Checks how media type records are copied, handed over, compared and released, with two gauges
 * for ownership: the count of live task memory blocks and the reference count of a counting object
 * placed in pUnk. The ownership tests take a baseline, copy or detach a record, then clear it and
 * expect the gauges to return to where they were. The comparison tests are tables of cases run
 * against records that FillMediaType builds from a TypeSpec. Allocation failures are injected just
 * before the call under test, since they hit the next task allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/media_type.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"

namespace {

// The tables below rely on this length: one case flips byte 17, the last one, and another cuts
// cbFormat to 16.
const std::vector<BYTE> kBlock18(18, 0x5A);

TypeSpec Audio(std::vector<BYTE> format = kBlock18) {
  return {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, std::move(format)};
}

TEST(MediaTypeValue, StartsWithTheDefaults) {
  MediaTypeValue value;
  EXPECT_EQ(value.majortype, GUID_NULL);
  EXPECT_EQ(value.subtype, GUID_NULL);
  EXPECT_EQ(value.formattype, GUID_NULL);
  EXPECT_EQ(value.bFixedSizeSamples, TRUE);
  EXPECT_EQ(value.bTemporalCompression, FALSE);
  EXPECT_EQ(value.lSampleSize, 1u);
  EXPECT_EQ(value.cbFormat, 0u);
  EXPECT_EQ(value.pbFormat, nullptr);
  EXPECT_EQ(value.pUnk, nullptr);
  EXPECT_TRUE(value.HasWildcards());
}

TEST(MediaTypeValue, CopiesOwnTheirFormatBlockAndPunk) {
  // Declared before the values that point to it, so it is destroyed after them and a release from
  // their destructors still finds it alive.
  CountingUnknown extra;
  MediaTypeValue source;
  FillMediaType(&source, Audio());
  source.pUnk = &extra;
  // A pUnk set by hand needs its own reference, because clearing the record releases one. The
  // count is 1 here, 2 while the copy lives and 0 once both are cleared.
  extra.AddRef();
  // Taken after the source has its block, so the +1 expected below is the copy's block alone.
  const LONG blocks = StandinTestLiveTaskBlocks();
  {
    MediaTypeValue copy;
    copy.Assign(source);
    EXPECT_TRUE(copy.Equals(source));
    EXPECT_NE(copy.pbFormat, source.pbFormat);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 1);
    EXPECT_EQ(extra.RefCount(), 2);

    copy.Assign(copy);  // onto itself: nothing happens
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 1);
    EXPECT_EQ(extra.RefCount(), 2);

    ClearMediaTypeRecord(&copy);
    ClearMediaTypeRecord(&copy);  // the second clear finds nothing to give back
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);
    EXPECT_EQ(extra.RefCount(), 1);
  }
  // Cleared by hand because the destructor would run only after the count is checked.
  ClearMediaTypeRecord(&source);
  EXPECT_EQ(extra.RefCount(), 0);
}

TEST(MediaTypeValue, UnownedFormatPointerIsCarriedOverAndNeverFreed) {
  BYTE notOwned[4] = {};
  AM_MEDIA_TYPE source;
  ResetMediaTypeRecord(&source);
  source.pbFormat = notOwned;  // cbFormat 0: the record does not own it
  const LONG blocks = StandinTestLiveTaskBlocks();
  MediaTypeValue copy;
  copy.Assign(source);
  EXPECT_EQ(copy.pbFormat, notOwned);
  ClearMediaTypeRecord(&copy);
  ClearMediaTypeRecord(&source);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);
}

TEST(MediaTypeValue, CloneWithoutMemoryLosesOnlyTheFormatBlock) {
  CountingUnknown extra;
  MediaTypeValue source;
  FillMediaType(&source, Audio());
  source.lSampleSize = 4;
  source.pUnk = &extra;
  extra.AddRef();

  AM_MEDIA_TYPE copy;
  // The copy's record is on the stack, so the first task allocation is its format block. Length
  // and pointer must both end up empty, or the record would claim bytes it does not have.
  StandinTestFailTaskAllocation(1);
  CloneMediaTypeRecord(&copy, &source);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.majortype, source.majortype);
  EXPECT_EQ(copy.formattype, source.formattype);
  EXPECT_EQ(copy.lSampleSize, 4u);
  EXPECT_EQ(copy.pUnk, &extra);
  EXPECT_EQ(extra.RefCount(), 2);
  ClearMediaTypeRecord(&copy);

  // A copy handed on to a caller reports the loss instead, and holds nothing.
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(CopyMediaTypeOut(&copy, source), E_OUTOFMEMORY);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(copy.majortype, GUID_NULL);
  // The clear above brought the count to 1, the source's own reference. It must still be 1 here: a
  // reference kept by the failed copy would be lost when the next call fills the same record.
  EXPECT_EQ(extra.RefCount(), 1);
  EXPECT_EQ(CopyMediaTypeOut(&copy, source), S_OK);
  EXPECT_TRUE(source.Equals(copy));
  ClearMediaTypeRecord(&copy);
  ClearMediaTypeRecord(&source);
}

TEST(MediaTypeValue, DetachIntoHandsOverWithoutCopying) {
  CountingUnknown extra;
  MediaTypeValue value;
  FillMediaType(&value, Audio());
  value.pUnk = &extra;
  extra.AddRef();
  BYTE* block = value.pbFormat;
  // The record itself comes from task memory because DisposeMediaTypeRecord frees it along with
  // its contents. It is left unfilled, so DetachInto must write it without reading or releasing
  // what was there.
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  {
    MediaTypeValue moving;
    moving.Assign(value);
    // Read again from the copy, whose block is at another address than the one in value.
    block = moving.pbFormat;
    moving.DetachInto(record);
  }
  // The value's destruction gave back nothing: the record owns both.
  EXPECT_EQ(record->pbFormat, block);
  // One reference is value's and one moved from the copy to the record; a DetachInto that added
  // its own would give 3.
  EXPECT_EQ(extra.RefCount(), 2);
  DisposeMediaTypeRecord(record);
  DisposeMediaTypeRecord(nullptr);
  EXPECT_EQ(extra.RefCount(), 1);
  ClearMediaTypeRecord(&value);
}

TEST(MediaTypeValue, EqualsComparesTypesAndFormatOnly) {
  struct Case {
    const char* what;
    void (*change)(AM_MEDIA_TYPE&);
    bool equal;
  };
  const Case cases[] = {
      {"sample size", [](AM_MEDIA_TYPE& t) { t.lSampleSize = 99; }, true},
      {"fixed size flag", [](AM_MEDIA_TYPE& t) { t.bFixedSizeSamples = FALSE; }, true},
      {"temporal compression", [](AM_MEDIA_TYPE& t) { t.bTemporalCompression = TRUE; }, true},
      {"subtype", [](AM_MEDIA_TYPE& t) { t.subtype = MEDIASUBTYPE_WAVE; }, false},
      {"major type", [](AM_MEDIA_TYPE& t) { t.majortype = MEDIATYPE_Stream; }, false},
      {"format type", [](AM_MEDIA_TYPE& t) { t.formattype = GUID_NULL; }, false},
      {"format byte", [](AM_MEDIA_TYPE& t) { t.pbFormat[17] ^= 1; }, false},
      {"format length", [](AM_MEDIA_TYPE& t) { t.cbFormat = 16; }, false},
  };
  MediaTypeValue reference;
  FillMediaType(&reference, Audio());
  for (const Case& c : cases) {
    MediaTypeValue other;
    FillMediaType(&other, Audio());  // same bytes at another address
    const ULONG ownedLength = other.cbFormat;
    c.change(other);
    EXPECT_EQ(reference.Equals(other), c.equal) << c.what;
    // The length case leaves cbFormat at 16 over an 18-byte block, so the true length is put back
    // before the destructor sees the record.
    other.cbFormat = ownedLength;
  }
}

// GUID_NULL is a wildcard only on the pattern's side. Where the pattern names a format type, the
// whole block must match, length included: 20 bytes do not fit 18 even though the first 18 agree.
TEST(MediaTypeValue, FitsPatternIsOneSided) {
  struct Case {
    const char* what;
    TypeSpec candidate;
    TypeSpec pattern;
    bool fits;
  };
  const std::vector<BYTE> block20(20, 0x5A);
  const Case cases[] = {
      {"empty pattern fits anything", Audio(), {GUID_NULL, GUID_NULL, GUID_NULL, {}}, true},
      {"major type only, any format", Audio(), {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}}, true},
      {"other major type", Audio(), {MEDIATYPE_Stream, GUID_NULL, GUID_NULL, {}}, false},
      {"candidate wildcard does not fit a real major type",
       {GUID_NULL, GUID_NULL, GUID_NULL, {}}, {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}}, false},
      {"other subtype", Audio(), {MEDIATYPE_Audio, MEDIASUBTYPE_WAVE, GUID_NULL, {}}, false},
      {"same format block", Audio(), Audio(), true},
      {"format blocks of 20 and 18 bytes, same first 18", Audio(block20), Audio(), false},
      {"other format type", {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, {}}, Audio(), false},
  };
  for (const Case& c : cases) {
    MediaTypeValue candidate;
    MediaTypeValue pattern;
    FillMediaType(&candidate, c.candidate);
    FillMediaType(&pattern, c.pattern);
    EXPECT_EQ(candidate.FitsPattern(pattern), c.fits) << c.what;
  }
}

TEST(MediaTypeValue, WildcardsIgnoreTheSubtype) {
  MediaTypeValue value;
  // Major and format type are set and only the subtype is null, which does not count. Clearing the
  // format type alone is then enough to make it a wildcard type.
  FillMediaType(&value, {MEDIATYPE_Stream, GUID_NULL, FORMAT_WaveFormatEx, {}});
  EXPECT_FALSE(value.HasWildcards());
  value.formattype = GUID_NULL;
  EXPECT_TRUE(value.HasWildcards());
}

}  // namespace
