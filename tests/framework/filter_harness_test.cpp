// The filter harness catches a filter that leaves something alive: a sample it keeps, a sample
// it never gives back, a neighbour it holds on to, task memory it forgets, a reference to itself.
// Each leaking probe's leftovers are given back after the harness has named them, so the test
// itself ends with nothing alive.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "framework/default_allocator.h"
#include "tests/framework/probe_filter.h"
#include "tests/support/filter_harness.h"

namespace {

using Leak = ProbeSettings::Leak;

class FilterHarnessTest : public testing::Test {
 protected:
  FilterHarnessTest() { Probe() = {}; }
  ~FilterHarnessTest() override {
    Kept().GiveBack();
    Probe() = {};
  }
};

struct LeakCase {
  const char* what;
  Leak leak;
  const char* named;  // in what Finish() says is left; "" for nothing at all
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.what; }

class LeakCaught : public FilterHarnessTest, public testing::WithParamInterface<LeakCase> {};

TEST_P(LeakCaught, ByFinish) {
  Probe().leak = GetParam().leak;
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push({1, 2, 3, 4}), S_OK);
  const std::string left = harness.Finish();
  // While the harness's fake pins still exist: a kept reference to one goes back to it.
  Kept().GiveBack();
  if (*GetParam().named == '\0') {
    EXPECT_EQ(left, "");
  } else {
    EXPECT_THAT(left, testing::HasSubstr(GetParam().named));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeakCaught,
    testing::Values(
        LeakCase{"a clean filter", Leak::kNone, ""},
        // The upstream allocator, which its kept sample keeps alive.
        LeakCase{"a received sample kept", Leak::kReceivedSample,
                 "1 stand-in objects"},
        // The output pin's own allocator, likewise.
        LeakCase{"an output sample neither delivered nor given back", Leak::kOutputSample,
                 "1 stand-in objects"},
        LeakCase{"the downstream pin held", Leak::kDownstreamPin,
                 "1 references to the downstream pin"},
        LeakCase{"task memory forgotten", Leak::kTaskMemory, "1 task-memory blocks"},
        // The filter and its two pins, kept alive by the filter's reference to itself.
        LeakCase{"a missing release of itself", Leak::kItself, "3 module objects"}));

// Without Finish, the harness's destructor reports the leak as a test failure.
void RunAFilterThatKeepsItsSamples() {
  Probe().leak = Leak::kReceivedSample;
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push({1, 2}), S_OK);
}

TEST_F(FilterHarnessTest, ItsDestructorFailsTheTestOfALeakingFilter) {
  EXPECT_NONFATAL_FAILURE(RunAFilterThatKeepsItsSamples(), "left alive by the filter");
}

TEST_F(FilterHarnessTest, SaysSoWhenTheFilterCannotBeMade) {
  EXPECT_NONFATAL_FAILURE(
      {
        FilterHarness harness([](IUnknown*, HRESULT*) noexcept -> IUnknown* { return nullptr; },
                              PcmSpec{}.Type());
      },
      "made no filter");
}

// Data of no bytes, or of one zero byte, is a sample with that data: the braces must not pick the
// overload that hands Receive a sample pointer (a null one).
TEST_F(FilterHarnessTest, PushesAnEmptySampleAndASingleZeroByte) {
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(harness.Start(), S_OK);
  EXPECT_EQ(harness.Push({}), S_OK);   // no data
  EXPECT_EQ(harness.Push({0}), S_OK);  // one byte, 0
  ASSERT_EQ(harness.Delivered().size(), 2u);
  EXPECT_TRUE(harness.Delivered()[0].data.empty());
  EXPECT_EQ(harness.Delivered()[1].data, std::vector<BYTE>({0}));
  EXPECT_EQ(harness.Finish(), "");
}

// An allocator the test gives the downstream pin to offer is a reference the harness holds:
// Finish gives it back before it counts, and a clean filter leaves nothing.
TEST_F(FilterHarnessTest, GivesBackTheAllocatorItsDownstreamPinOffers) {
  FilterHarness harness(CreateProbeFilter, PcmSpec{}.Type());
  ASSERT_EQ(MakeDefaultAllocator(harness.downstream.allocatorToOffer.put()), S_OK);
  ASSERT_EQ(harness.Start(), S_OK);
  ASSERT_EQ(harness.downstream.notifiedAllocator.get(), harness.downstream.allocatorToOffer.get());
  EXPECT_EQ(harness.Push({1, 2}), S_OK);
  EXPECT_EQ(harness.Finish(), "");
}

}  // namespace
