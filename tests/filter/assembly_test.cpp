// The wrapper put together: its creation function, identity, pins made on demand, and the
// serialised making of the pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "framework/object_identity.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/support/failing_new.h"
#include "tests/support/interlocked_hook.h"
#include "tests/support/record_printing.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is not held back to have finished; reached in a passing run
// only where the test shows that a thread is held back.
constexpr auto kMoment = 200ms;
// Never reached unless the code under test is broken.
constexpr auto kPatience = 10s;

TEST(WrapperAssembly, CreationGivesTheNonDelegatingUnknownWithACountOfZero) {
  const LONG live = LiveObjectCount.Load();
  HRESULT untouched = E_ABORT;
  IUnknown* made = CreatePcmWrapperFilter(nullptr, &untouched);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(untouched, E_ABORT);
  EXPECT_EQ(LiveObjectCount.Load(), live + 1);  // the filter alone: no pins yet
  EXPECT_EQ(made->AddRef(), 1u);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(QueryInto(made, IID_IBaseFilter, filter), S_OK);
  EXPECT_EQ(made->Release(), 1u);
  CLSID id{};
  EXPECT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_EQ(id, CLSID_VelmoraPcmWrapper);
  filter.reset();
  EXPECT_EQ(LiveObjectCount.Load(), live);
}

TEST(WrapperAssembly, CreationWithoutMemoryGivesNothing) {
  const LONG live = LiveObjectCount.Load();
  HRESULT untouched = E_ABORT;
  FailNthNothrowNew(1);
  EXPECT_EQ(CreatePcmWrapperFilter(nullptr, &untouched), nullptr);
  EXPECT_EQ(untouched, E_ABORT);
  EXPECT_EQ(LiveObjectCount.Load(), live);
}

// Made inside an aggregate, the filter's interfaces count on the outer object; its own count
// is the non-delegating IUnknown's, which the outer object holds.
TEST(WrapperAssembly, AggregatedItsInterfacesCountOnTheOuterObject) {
  CountingUnknown outer;
  IUnknown* inner = CreatePcmWrapperFilter(&outer, nullptr);
  ASSERT_NE(inner, nullptr);
  outer.aggregated.assign(inner);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(QueryInto(inner, IID_IBaseFilter, filter), S_OK);
  EXPECT_EQ(outer.RefCount(), 1);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(QueryInto(filter.get(), IID_IUnknown, identity), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  identity.reset();
  filter.reset();
  EXPECT_EQ(outer.RefCount(), 0);
  outer.aggregated.reset();
}

struct LookupCase {
  const char* what;
  const IID* iid;
  enum Part { kBaseFilter, kMovieSetup, kSelf, kNone } part;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class WrapperLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(WrapperLookup, AnswersTheFiltersInterfaces) {
  const LookupCase& c = GetParam();
  MadeWrapper wrapper;
  void* out = &wrapper;
  const HRESULT hr = wrapper->InnerQueryInterface(*c.iid, &out);
  switch (c.part) {
    case LookupCase::kBaseFilter:
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, wrapper->BaseFilter());
      break;
    case LookupCase::kMovieSetup:
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, static_cast<IAMovieSetup*>(wrapper.filter));
      break;
    case LookupCase::kSelf:
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, wrapper.reference.get());
      break;
    case LookupCase::kNone:
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
      return;
  }
  static_cast<IUnknown*>(out)->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrapperLookup,
    testing::Values(LookupCase{"IBaseFilter", &IID_IBaseFilter, LookupCase::kBaseFilter},
                    LookupCase{"IMediaFilter is the same part", &IID_IMediaFilter,
                               LookupCase::kBaseFilter},
                    LookupCase{"IPersist is the same part", &IID_IPersist,
                               LookupCase::kBaseFilter},
                    LookupCase{"IAMovieSetup", &IID_IAMovieSetup, LookupCase::kMovieSetup},
                    LookupCase{"IUnknown is the non-delegating one", &IID_IUnknown,
                               LookupCase::kSelf},
                    LookupCase{"a pin's interface is not the filter's", &IID_IPin,
                               LookupCase::kNone},
                    LookupCase{"seeking is the output pin's, not the filter's",
                               &IID_IMediaSeeking, LookupCase::kNone}));

TEST(WrapperAssembly, LookupWithoutAnOutPointer) {
  MadeWrapper wrapper;
  EXPECT_EQ(wrapper->InnerQueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST(WrapperAssembly, TheFirstPinAtMakesBothPinsOnce) {
  MadeWrapper wrapper;
  const LONG live = LiveObjectCount.Load();
  EXPECT_EQ(wrapper->PinCount(), 2);
  EXPECT_EQ(LiveObjectCount.Load(), live);
  PinCore* input = wrapper->PinAt(0);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(LiveObjectCount.Load(), live + 2);
  PinCore* output = wrapper->PinAt(1);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(wrapper->PinAt(1), output);
  EXPECT_EQ(wrapper->PinAt(0), input);
  EXPECT_EQ(wrapper->PinAt(2), nullptr);
  EXPECT_EQ(wrapper->PinAt(-1), nullptr);
  EXPECT_EQ(LiveObjectCount.Load(), live + 2);
}

struct PinInfoCase {
  LONG index;
  const char16_t* name;
  const char16_t* id;
  PIN_DIRECTION direction;
};

void PrintTo(const PinInfoCase& c, std::ostream* os) { *os << "pin " << c.index; }

class WrapperPins : public testing::TestWithParam<PinInfoCase> {};

TEST_P(WrapperPins, HaveTheirNamesIdentifiersAndDirections) {
  const PinInfoCase& c = GetParam();
  MadeWrapper wrapper;
  IPin* pin = wrapper->PinAt(c.index)->PinInterface();
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), c.name);
  EXPECT_EQ(info.dir, c.direction);
  EXPECT_EQ(info.pFilter, wrapper->BaseFilter());
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), c.id);
  CoTaskMemFree(id);
  IPin* found = nullptr;
  ASSERT_EQ(wrapper->FindPin(c.id, &found), S_OK);
  EXPECT_EQ(found, pin);
  found->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, WrapperPins,
                         testing::Values(PinInfoCase{0, u"Audio In", u"In", PINDIR_INPUT},
                                         PinInfoCase{1, u"Audio Out", u"Out", PINDIR_OUTPUT}));

// The first and the second allocation of the first PinAt are the two pins.
class PinsWithoutMemory : public testing::TestWithParam<int> {};

TEST_P(PinsWithoutMemory, LeaveNoPinAndALaterCallMakesBoth) {
  MadeWrapper wrapper;
  const LONG live = LiveObjectCount.Load();
  FailNthNothrowNew(GetParam());
  EXPECT_EQ(wrapper->PinAt(0), nullptr);
  EXPECT_EQ(wrapper->InputPin(), nullptr);
  EXPECT_EQ(wrapper->OutputPin(), nullptr);
  EXPECT_EQ(LiveObjectCount.Load(), live);
  IPin* pin = nullptr;
  FailNthNothrowNew(GetParam());
  EXPECT_EQ(wrapper->FindPin(u"Out", &pin), E_OUTOFMEMORY);
  EXPECT_EQ(pin, nullptr);
  PinCore* output = wrapper->PinAt(1);
  EXPECT_NE(output, nullptr);
  EXPECT_EQ(output, wrapper->OutputPin());
  EXPECT_EQ(LiveObjectCount.Load(), live + 2);
}

INSTANTIATE_TEST_SUITE_P(Table, PinsWithoutMemory, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? "NoInputPin" : "NoOutputPin";
                         });

TEST(WrapperAssembly, HasNoRegistrationDataOfItsOwn) {
  MadeWrapper wrapper;
  EXPECT_EQ(wrapper->FilterSetup(), nullptr);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(QueryInto(wrapper.reference.get(), IID_IAMovieSetup, setup), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

// Two first PinAt calls at once make one set of pins. The hook runs on the first call's thread
// while it makes them (at the live-object count's increment of the input pin) and starts the
// second call there: the second must wait for the first, and then find its pins.
TEST(WrapperAssembly, ConcurrentFirstLookupsMakeOneSetOfPins) {
  MadeWrapper wrapper;
  const LONG live = LiveObjectCount.Load();
  PinCore* seenBySecond = nullptr;
  std::promise<void> secondDone;
  std::future_status secondWhileFirstMade = std::future_status::deferred;
  std::thread other;
  AfterNextIncrement(reinterpret_cast<const volatile LONG*>(&LiveObjectCount), [&] {
    other = std::thread([&] {
      seenBySecond = wrapper->PinAt(1);
      secondDone.set_value();
    });
    secondWhileFirstMade = secondDone.get_future().wait_for(kMoment);
  });
  PinCore* seenByFirst = wrapper->PinAt(0);
  other.join();
  EXPECT_EQ(secondWhileFirstMade, std::future_status::timeout);
  EXPECT_EQ(LiveObjectCount.Load(), live + 2);
  EXPECT_EQ(seenByFirst, wrapper->InputPin());
  EXPECT_EQ(seenBySecond, wrapper->OutputPin());
  EXPECT_NE(seenBySecond, nullptr);
}

// The pins are made without the filter lock: PinAt is reached under the receive lock, where
// the filter lock may be held by a Stop waiting for that lock. Here another thread holds the
// filter lock throughout.
TEST(WrapperAssembly, TheFirstLookupDoesNotWaitForTheFilterLock) {
  MadeWrapper wrapper;
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    ScopedLock hold(wrapper->FilterLock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  IPin* found = nullptr;
  HRESULT looked = E_FAIL;
  std::promise<void> done;
  std::thread finder([&] {
    looked = wrapper->FindPin(u"In", &found);
    done.set_value();
  });
  const auto finished = done.get_future().wait_for(kPatience);
  release.set_value();  // lets a lookup that did wait go on, so that nothing hangs
  holder.join();
  finder.join();
  EXPECT_EQ(finished, std::future_status::ready);
  ASSERT_EQ(looked, S_OK);
  found->Release();
}

}  // namespace
