/*
 * Checks the pin and media type enumerators of the framework, and the pointer list, against a test
 * filter. Each fixture adds its pins first and then takes an enumerator, so a test begins at the
 * first position. The tests change the version, the missing index or the next allocation's
 * outcome, and check what the calls return, what they write to the caller's slots and which
 * references remain.
 */
#include <gtest/gtest.h>

#include "framework/pointer_list.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/support/failing_new.h"

namespace {

// The filter's count as the holder sees it: AddRef and Release through IBaseFilter.
LONG FilterCount(const FilterHolder& holder) {
  // Release returns the count left after it, so the pair reads the count without changing it.
  holder.reference->AddRef();
  return static_cast<LONG>(holder.reference->Release());
}

class PinEnumeration : public testing::Test {
 protected:
  PinEnumeration() {
    first = holder->AddTestPin(u"first", PINDIR_INPUT);
    second = holder->AddTestPin(u"second", PINDIR_OUTPUT);
    EXPECT_EQ(holder->EnumPins(pins.put()), S_OK);
  }
  // Releases every pin handed out in `out`.
  static void ReleaseAll(IPin** out, ULONG count) {
    for (ULONG i = 0; i < count; ++i) out[i]->Release();
  }

  // Declared before `pins`, so that on destruction the enumerator lets go of the filter before the
  // holder does.
  FilterHolder holder;
  TestPin* first;
  TestPin* second;
  ComPtr<IEnumPins> pins;
};

TEST_F(PinEnumeration, HandsOutEachPinOnceWithAReference) {
  const LONG before = FilterCount(holder);
  IPin* out[3] = {};
  ULONG fetched = 99;
  // Asking for three of two pins is a short result, not an error: S_FALSE, with the true number in
  // `fetched`.
  EXPECT_EQ(pins->Next(3, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], first->PinInterface());
  EXPECT_EQ(out[1], second->PinInterface());
  // A reference on a pin counts on its filter, so the two pins handed out raise the filter's count
  // by two.
  EXPECT_EQ(FilterCount(holder), before + 2);
  ReleaseAll(out, fetched);

  EXPECT_EQ(pins->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // After Reset both come again.
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  ReleaseAll(out, fetched);
}

TEST_F(PinEnumeration, CountPointerRules) {
  IPin* out[2] = {};
  EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
  // Without a count pointer a short result could not be told to the caller, so only a request for
  // one item may leave it out.
  EXPECT_EQ(pins->Next(2, out, nullptr), E_INVALIDARG);
  EXPECT_EQ(pins->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0], first->PinInterface());
  ReleaseAll(out, 1);
}

TEST_F(PinEnumeration, SkipStaysWithinTheSnapshot) {
  IPin* out[1] = {};
  ULONG fetched = 0;
  // Landing exactly on the end, position 2 of 2, is still a full skip; only the Next after it
  // comes up short.
  EXPECT_EQ(pins->Skip(2), S_OK);
  EXPECT_EQ(pins->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(3), S_FALSE);  // beyond the end: the position stays
  EXPECT_EQ(pins->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0], first->PinInterface());
  ReleaseAll(out, fetched);
}

TEST_F(PinEnumeration, CloneContinuesFromTheSamePlace) {
  IPin* out[1] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, out, &fetched), S_OK);
  ReleaseAll(out, fetched);

  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  // The clone was taken at position 1 and moves by itself: its Next returns the second pin and
  // leaves the original at position 1, which then returns the same pin.
  EXPECT_EQ(clone->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0], second->PinInterface());
  ReleaseAll(out, fetched);
  EXPECT_EQ(pins->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0], second->PinInterface());
  ReleaseAll(out, fetched);

  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
  ComPtr<IEnumPins> failed;
  // The next nothrow allocation is the clone itself, so Clone must report the failure and leave no
  // pointer behind.
  FailNthNothrowNew(1);
  EXPECT_EQ(pins->Clone(failed.put()), E_OUTOFMEMORY);
  EXPECT_FALSE(failed);
}

TEST_F(PinEnumeration, MissingPinIsOutOfSyncAndTheCallHandsOutNothing) {
  const LONG before = FilterCount(holder);
  for (LONG missing : {0, 1}) {
    holder->missingIndex = missing;
    ASSERT_EQ(pins->Reset(), S_OK);
    // A non-null marker tells three outcomes apart: a slot never written keeps it, a slot taken
    // back is null, and a pin handed out would replace it.
    IPin* const unwritten = reinterpret_cast<IPin*>(&holder);  // not a pin: never called
    IPin* out[2] = {unwritten, unwritten};
    ULONG fetched = 7;
    EXPECT_EQ(pins->Next(2, out, &fetched), VFW_E_ENUM_OUT_OF_SYNC) << "pin " << missing;
    EXPECT_EQ(fetched, 0u) << "pin " << missing;
    // A pin written before the missing one is given back and its slot nulled: the caller,
    // told that nothing was fetched, holds nothing.
    EXPECT_EQ(out[0], missing == 0 ? unwritten : nullptr) << "pin " << missing;
    EXPECT_EQ(out[1], unwritten) << "pin " << missing;
    EXPECT_EQ(FilterCount(holder), before) << "pin " << missing;
  }
  // Nor was it recorded as handed out: once the pin set is whole again, a refreshed walk hands
  // out both pins.
  holder->missingIndex.reset();
  // A new version makes Next start over and pass over the pins it has recorded. Had the failed
  // call recorded the first pin, only the second would come out here.
  holder->version = 2;
  IPin* out[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, out, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], first->PinInterface());
  EXPECT_EQ(out[1], second->PinInterface());
  ReleaseAll(out, fetched);
}

TEST_F(PinEnumeration, KeepsItsFilterAlive) {
  // The raw pointer is valid only while something holds the filter. Once the holder's reference is
  // gone that is the enumerator alone, so it must not be used after `pins` is reset.
  TestFilter* filter = holder.filter;
  const LONG live = LiveObjectCount.Load();
  holder.reference.reset();
  EXPECT_EQ(LiveObjectCount.Load(), live);  // the enumerator's reference holds the filter
  EXPECT_EQ(filter->PinCount(), 2);
  pins.reset();
  EXPECT_EQ(LiveObjectCount.Load(), live - 3);  // the filter and its two pins
}

TEST_F(PinEnumeration, AnswersOnlyItsOwnInterfaces) {
  ComPtr<IUnknown> same;
  ASSERT_EQ(pins->QueryInterface(IID_IUnknown, same.put_void()), S_OK);
  // Asking for IUnknown gives the enumerator's own address, which is how COM callers tell whether
  // two pointers are the same object.
  EXPECT_EQ(same.get(), static_cast<IUnknown*>(pins.get()));
  void* other = &same;
  EXPECT_EQ(pins->QueryInterface(IID_IPin, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(PinEnumerationFailure, EnumPinsWithoutMemory) {
  FilterHolder holder;
  EXPECT_EQ(holder->EnumPins(nullptr), E_POINTER);
  // Starts non-null so that the check below proves the failed call cleared it.
  IEnumPins* pins = reinterpret_cast<IEnumPins*>(&holder);
  FailNthNothrowNew(1);
  EXPECT_EQ(holder->EnumPins(&pins), E_OUTOFMEMORY);
  EXPECT_EQ(pins, nullptr);
}

class MediaTypeEnumeration : public testing::Test {
 protected:
  MediaTypeEnumeration() {
    pin = holder->AddTestPin(u"out", PINDIR_OUTPUT);
    // One type without a format block and one with 18 bytes of filler, so both kinds of copy are
    // walked. The tests look at the length of the filler, not its contents.
    pin->answers.preferred = {{MEDIATYPE_Stream, GUID_NULL, GUID_NULL, {}},
                              {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                               std::vector<BYTE>(18, 1)}};
    EXPECT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
  }
  static void DisposeAll(AM_MEDIA_TYPE** records, ULONG count) {
    for (ULONG i = 0; i < count; ++i) DisposeMediaTypeRecord(records[i]);
  }

  FilterHolder holder;
  TestPin* pin;
  ComPtr<IEnumMediaTypes> types;
};

TEST_F(MediaTypeEnumeration, HandsOutRecordsThatOwnTheirFormat) {
  AM_MEDIA_TYPE* out[5] = {};
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(5, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0]->majortype, MEDIATYPE_Stream);
  EXPECT_EQ(out[1]->cbFormat, 18u);
  // The records outlive the enumerator; disposing them gives back every block.
  types.reset();
  DisposeAll(out, fetched);
}

// Here the two enumerators differ. A pin Skip that goes too far leaves the position alone, while
// this one moves: from 0 to 2, then beyond the end, where Next finds nothing until Reset.
TEST_F(MediaTypeEnumeration, SkipAdvancesEvenBeyondTheEnd) {
  AM_MEDIA_TYPE* out[1] = {};
  ULONG fetched = 0;
  EXPECT_EQ(types->Skip(0), S_OK);
  EXPECT_EQ(types->Skip(2), S_OK);
  EXPECT_EQ(types->Skip(1), S_FALSE);
  EXPECT_EQ(types->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Next(1, out, nullptr), S_OK);
  DisposeAll(out, 1);
}

TEST_F(MediaTypeEnumeration, SaturatedSkipLeavesNothingToHandOut) {
  AM_MEDIA_TYPE* out[2] = {};
  ULONG fetched = 7;
  // Taken as a signed LONG this count is -1, so plain addition would step backwards. The position
  // has to stop at its upper limit instead, and the second call checks that it stays there.
  EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);  // from the last position there is: no wrap
  EXPECT_EQ(types->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Next(1, out, nullptr), S_FALSE);
  // The pin was never asked for a position before the start of its list.
  for (LONG asked : pin->answers.preferredAsked) EXPECT_GE(asked, 0);
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Next(2, out, &fetched), S_OK);
  DisposeAll(out, fetched);
}

TEST_F(MediaTypeEnumeration, RecordAllocationFailureSkipsThatType) {
  AM_MEDIA_TYPE* out[2] = {};
  ULONG fetched = 0;
  // The first record, then the second type's format copy succeed; its record does not.
  StandinTestFailTaskAllocation(4);
  // The type whose record cannot be allocated is passed over and the position moves beyond it. The
  // caller sees a short result, one record and S_FALSE, rather than E_OUTOFMEMORY.
  EXPECT_EQ(types->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[1], nullptr);
  DisposeAll(out, fetched);
  EXPECT_EQ(types->Next(1, out, &fetched), S_FALSE);  // that type is not offered again
  EXPECT_EQ(fetched, 0u);
}

TEST(MediaTypeEnumerationEmpty, InputPinsProposeNothing) {
  FilterHolder holder;
  // The input pin core keeps the pin core's PreferredType, which answers E_UNEXPECTED.
  auto* pin = holder->AddPin(std::make_unique<TestInputPin>(holder.filter, &holder->filterLock));
  MediaTypeValue untouched;
  EXPECT_EQ(pin->PreferredType(0, &untouched), E_UNEXPECTED);
  EXPECT_EQ(untouched.majortype, GUID_NULL);
  ComPtr<IEnumMediaTypes> types;
  // The enumerator is made even though the pin has nothing to propose. It takes the pin's
  // E_UNEXPECTED as the end of the list, so callers see an empty walk and not an error.
  ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* out[1] = {};
  ULONG fetched = 3;
  EXPECT_EQ(types->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Skip(1), S_FALSE);
}

// The list stores bare pointers and owns nothing, so the address of a local will do as an item.
// Append returns null when its allocation fails and leaves the count as it was; AppendAll reports
// the same failure as false, while appending an empty list succeeds.
TEST(PointerListTest, EmptyListEdges) {
  PointerList list;
  PointerList other;
  int item = 0;
  EXPECT_FALSE(list.Contains(&item));
  EXPECT_TRUE(list.AppendAll(other));
  EXPECT_EQ(list.Count(), 0);
  list.Clear();
  ASSERT_NE(list.Append(&item), nullptr);
  EXPECT_TRUE(list.Contains(&item));
  FailNthNothrowNew(1);
  EXPECT_EQ(other.Append(&item), nullptr);
  EXPECT_EQ(other.Count(), 0);
  FailNthNothrowNew(1);
  EXPECT_FALSE(other.AppendAll(list));
}

}  // namespace

namespace {

TEST_F(PinEnumeration, ChangedPinSetRefreshesNextButNotSkipOrClone) {
  IPin* out[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, out, &fetched), S_OK);
  ReleaseAll(out, fetched);

  holder->version = 2;
  TestPin* third = holder->AddTestPin(u"third", PINDIR_INPUT);
  // The version is checked before the count, so even a skip of nothing fails. Skip and Clone
  // depend on the old position, which has no meaning in the changed pin set.
  EXPECT_EQ(pins->Skip(0), VFW_E_ENUM_OUT_OF_SYNC);
  ComPtr<IEnumPins> clone;
  IEnumPins* raw = reinterpret_cast<IEnumPins*>(&fetched);
  EXPECT_EQ(pins->Clone(&raw), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(raw, nullptr);

  // Starts over with the new count and passes over the pin already handed out.
  EXPECT_EQ(pins->Next(2, out, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], second->PinInterface());
  EXPECT_EQ(out[1], third->PinInterface());
  ReleaseAll(out, fetched);
}

TEST_F(MediaTypeEnumeration, ChangedTypeListIsOutOfSyncUntilReset) {
  AM_MEDIA_TYPE* out[1] = {};
  ULONG fetched = 0;
  pin->version = 2;
  EXPECT_EQ(types->Next(2, out, nullptr), VFW_E_ENUM_OUT_OF_SYNC);  // before the count check
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  // Unlike the pin enumerator, a skip of nothing succeeds here without regard to the version.
  EXPECT_EQ(types->Skip(0), S_OK);
  IEnumMediaTypes* raw = reinterpret_cast<IEnumMediaTypes*>(&fetched);
  EXPECT_EQ(types->Clone(&raw), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(raw, nullptr);
  // Reset takes in the pin's new version as well as going back to the start; Next does not refresh
  // by itself as it does for pins.
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Next(1, out, &fetched), S_OK);
  DisposeAll(out, fetched);
}

}  // namespace
