/*
 * Exercises FilterCore through a test filter whose pins record their calls and give chosen
 * answers. A table drives the Pause and Run transitions, checking the returned code, the final
 * state and the calls on each pin. Separate tests then follow the clock, stream time, graph
 * membership, interface lookup and pin enumeration, mostly by watching reference counts on fakes.
 * Two of them run a streaming thread against a graph thread, and rely on ThreadSanitizer as much
 * as on the values they check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/support/fake_objects.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The state machine: a filter with two pins, one or both connected, in a starting state, asked
// to Pause or Run; what it returns, where it ends, and what each pin was called with.
// A row states what differs from both pins connected and answering S_OK.
struct StateCase {
  // The rows use designated initializers, which must follow declaration order, so a new field has
  // to go where the rows can name it in sequence.
  const char* what;
  FILTER_STATE from;
  bool run = false;  // Run(5000) rather than the pause step
  bool secondConnected = true;
  // Only the second pin can be made to fail. The first has then already been called, which shows
  // that its work is not rolled back.
  HRESULT secondActivate = S_OK;
  HRESULT secondOnRun = S_OK;
  // Answer of the test filter's own Pause. When it fails, the row expects no call on either pin.
  HRESULT derivedPauseFailure = S_OK;
  // Makes the lookup of pin 0 find nothing, which the filter reports as E_OUTOFMEMORY.
  bool firstMissing = false;
  HRESULT result = S_OK;
  FILTER_STATE to;
  std::vector<std::string> firstCalls{};
  std::vector<std::string> secondCalls{};
};

// GoogleTest finds this by argument-dependent lookup, so it stays in StateCase's namespace.
// Failures then show the row's description instead of raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.what; }

class FilterStates : public testing::TestWithParam<StateCase> {};

// Sets up two pins on one filter, forces the starting state, makes a single call and compares
// everything that can be observed. Forcing the state avoids a real Pause or Run, which would leave
// extra entries in the recorded calls.
TEST_P(FilterStates, DrivesTheConnectedPins) {
  const StateCase& c = GetParam();
  // Declared outside the inner block so that it outlives the filter and its count can be read once
  // the pins are gone.
  FakePin peer(PINDIR_INPUT);
  {
    FilterHolder holder;
    TestPin* first = holder->AddTestPin(u"first", PINDIR_OUTPUT);
    TestPin* second = holder->AddTestPin(u"second", PINDIR_OUTPUT);
    first->Plug(&peer);
    if (c.secondConnected) second->Plug(&peer);
    second->answers.activate = c.secondActivate;
    second->answers.onRun = c.secondOnRun;
    holder->pauseFailure = c.derivedPauseFailure;
    if (c.firstMissing) holder->missingIndex = 0;
    holder->SetState(c.from);

    // The qualified call skips the test filter's override and reaches the base pause step
    // directly. Run goes through the virtual Pause instead, so derivedPauseFailure matters only in
    // rows with run set.
    HRESULT hr = c.run ? holder->Run(5000) : holder->FilterCore::Pause();
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(holder->State(), c.to);
    EXPECT_EQ(first->answers.calls, c.firstCalls);
    EXPECT_EQ(second->answers.calls, c.secondCalls);
    // The start time is checked only if OnRun was the first pin's last call; in other rows
    // runStart was never handed over.
    if (c.run && !first->answers.calls.empty() && first->answers.calls.back() == "OnRun") {
      EXPECT_EQ(first->answers.runStart, 5000);
    }
    // Unplugged while the filter still exists, so that the count of peer below comes back to 0.
    first->Plug(nullptr);
    second->Plug(nullptr);
  }
  EXPECT_EQ(peer.RefCount(), 0);
}

// Differs from the E_OUTOFMEMORY of a missing pin, so a row can tell that the pin's own code was
// passed on unchanged.
const HRESULT kPinFailure = VFW_E_NO_ALLOCATOR;

// For example, a run from stopped whose second pin refuses: both pins get Activate and the filter
// becomes paused, then both get OnRun, the second fails, and the filter stays paused with that
// code. With pin 0 missing, a run from paused calls neither pin, so the lookups come before the
// first OnRun.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterStates,
    testing::Values(
        StateCase{.what = "pause from stopped activates connected pins",
                  .from = State_Stopped,
                  .secondConnected = false,
                  .to = State_Paused,
                  .firstCalls = {"Activate"}},
        StateCase{.what = "a failing activation leaves the filter stopped, the first pin active",
                  .from = State_Stopped,
                  .secondActivate = kPinFailure,
                  .result = kPinFailure,
                  .to = State_Stopped,
                  .firstCalls = {"Activate"},
                  .secondCalls = {"Activate"}},
        StateCase{.what = "pause from running calls no pin", .from = State_Running,
                  .to = State_Paused},
        StateCase{.what = "pause while paused calls no pin", .from = State_Paused,
                  .to = State_Paused},
        StateCase{.what = "run from stopped pauses, then runs every connected pin",
                  .from = State_Stopped,
                  .run = true,
                  .to = State_Running,
                  .firstCalls = {"Activate", "OnRun"},
                  .secondCalls = {"Activate", "OnRun"}},
        StateCase{.what = "run from paused only runs the pins",
                  .from = State_Paused,
                  .run = true,
                  .to = State_Running,
                  .firstCalls = {"OnRun"},
                  .secondCalls = {"OnRun"}},
        StateCase{.what = "run while running calls no pin",
                  .from = State_Running,
                  .run = true,
                  .to = State_Running},
        StateCase{.what = "run whose pause fails stays stopped",
                  .from = State_Stopped,
                  .run = true,
                  .derivedPauseFailure = kPinFailure,
                  .result = kPinFailure,
                  .to = State_Stopped},
        StateCase{.what = "run whose second pin fails stays paused",
                  .from = State_Stopped,
                  .run = true,
                  .secondOnRun = kPinFailure,
                  .result = kPinFailure,
                  .to = State_Paused,
                  .firstCalls = {"Activate", "OnRun"},
                  .secondCalls = {"Activate", "OnRun"}},
        StateCase{.what = "pause step without a pin at an index fails",
                  .from = State_Stopped,
                  .firstMissing = true,
                  .result = E_OUTOFMEMORY,
                  .to = State_Stopped},
        StateCase{.what = "run without a pin at an index fails before running any",
                  .from = State_Paused,
                  .run = true,
                  .firstMissing = true,
                  .result = E_OUTOFMEMORY,
                  .to = State_Paused}));

TEST(FilterCoreTest, NewFilterHasNothing) {
  FilterHolder holder;
  // Starts as a value the call must overwrite, so an untouched output would fail the next check.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(holder->GetState(0xFFFFFFFF, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(holder->GetState(0, nullptr), E_POINTER);
  // A non-null junk pointer, never dereferenced: it shows that GetSyncSource writes null when
  // there is no clock.
  IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(&state);
  EXPECT_EQ(holder->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock, nullptr);
  REFERENCE_TIME time = 0;
  EXPECT_EQ(holder->CurrentStreamTime(&time), VFW_E_NO_CLOCK);
  EXPECT_EQ(holder->PinVersion(), 1);
  // The qualified call asks the base implementation, whatever the test filter overrides.
  EXPECT_EQ(holder->FilterCore::PinVersion(), 1);
  CLSID classId{};
  EXPECT_EQ(holder->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
  EXPECT_EQ(holder->GetClassID(nullptr), E_POINTER);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(holder->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(holder->Register(), S_FALSE);
  EXPECT_EQ(holder->Unregister(), S_FALSE);
}

TEST(FilterCoreTest, OneLookupServesTheFilterInterfaces) {
  FilterHolder holder;
  void* asBase = nullptr;
  void* asMedia = nullptr;
  void* asPersist = nullptr;
  void* asSetup = nullptr;
  ASSERT_EQ(holder.reference->QueryInterface(IID_IBaseFilter, &asBase), S_OK);
  ASSERT_EQ(holder.reference->QueryInterface(IID_IMediaFilter, &asMedia), S_OK);
  ASSERT_EQ(holder.reference->QueryInterface(IID_IPersist, &asPersist), S_OK);
  ASSERT_EQ(holder.reference->QueryInterface(IID_IAMovieSetup, &asSetup), S_OK);
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three. IAMovieSetup is a separate base and has its own address.
  EXPECT_EQ(asBase, asMedia);
  EXPECT_EQ(asBase, asPersist);
  EXPECT_NE(asBase, asSetup);
  // Each successful QueryInterface added a reference that has to be given back here.
  for (void* part : {asBase, asMedia, asPersist, asSetup}) static_cast<IUnknown*>(part)->Release();
  EXPECT_EQ(holder.reference->QueryInterface(IID_IPin, &asBase), E_NOINTERFACE);
}

TEST(FilterCoreTest, ClockReferences) {
  FilterHolder holder;
  FakeClock clock;
  clock.time = 1000;
  EXPECT_EQ(holder->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.RefCount(), 1);
  // Setting the same clock must leave one reference, neither leaking a second nor dropping the
  // only one.
  EXPECT_EQ(holder->SetSyncSource(&clock), S_OK);  // the same clock again
  EXPECT_EQ(clock.RefCount(), 1);

  // From paused, Run skips the pause step and only records the start time and changes state, there
  // being no pins.
  holder->SetState(State_Paused);
  EXPECT_EQ(holder->Run(4000), S_OK);
  REFERENCE_TIME streamTime = 0;
  EXPECT_EQ(holder->CurrentStreamTime(&streamTime), S_OK);
  // Stream time is clock time minus start time: 1000 - 4000 = -3000. It is negative before the
  // start is reached.
  EXPECT_EQ(streamTime, -3000);
  clock.getTimeResult = E_UNEXPECTED;
  EXPECT_EQ(holder->CurrentStreamTime(&streamTime), E_UNEXPECTED);
  clock.getTimeResult = S_FALSE;  // another success code still gives the stream time
  EXPECT_EQ(holder->CurrentStreamTime(&streamTime), S_OK);

  IReferenceClock* out = nullptr;
  EXPECT_EQ(holder->GetSyncSource(&out), S_OK);
  EXPECT_EQ(out, &clock);
  // One reference is the filter's, the other belongs to the caller of GetSyncSource.
  EXPECT_EQ(clock.RefCount(), 2);
  out->Release();
  EXPECT_EQ(holder->GetSyncSource(nullptr), E_POINTER);

  EXPECT_EQ(holder->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.RefCount(), 0);
  EXPECT_EQ(holder->GetSyncSource(&out), S_OK);
  EXPECT_EQ(out, nullptr);
}

// The streaming thread asks for the stream time while the graph's thread changes the clock;
// no lock orders the two, so ThreadSanitizer reports a plain field between them whatever the
// timing. The graph holds its own references on both clocks, which keeps either alive through
// the call.
TEST(FilterCoreTest, StreamTimeWhileTheClockChanges) {
  FilterHolder holder;
  FakeClock first;
  first.time = 1000;
  FakeClock second;
  second.time = 9000;
  first.AddRef();  // the graph's references
  second.AddRef();
  ASSERT_EQ(holder->SetSyncSource(&first), S_OK);
  holder->SetState(State_Paused);
  ASSERT_EQ(holder->Run(400), S_OK);

  REFERENCE_TIME streamTime = 0;
  HRESULT asked = E_FAIL;
  // The results are read only after both joins, so the test adds no race of its own.
  std::thread streaming([&] { asked = holder->CurrentStreamTime(&streamTime); });
  std::thread graph([&] { EXPECT_EQ(holder->SetSyncSource(&second), S_OK); });
  streaming.join();
  graph.join();
  EXPECT_EQ(asked, S_OK);
  EXPECT_THAT(streamTime, testing::AnyOf(600, 8600));  // 1000 - 400 or 9000 - 400
  // The first clock is back to the graph's reference alone; the second has the graph's and the
  // filter's.
  EXPECT_EQ(first.RefCount(), 1);
  EXPECT_EQ(second.RefCount(), 2);
  EXPECT_EQ(holder->SetSyncSource(nullptr), S_OK);
  first.Release();
  second.Release();
}

// A Run that restarts a running filter (a new start time) while the streaming thread asks the
// stream time: the read of the start time races with its write, which ThreadSanitizer reports
// unless the start time is read as one atomic value (a plain 64-bit read can tear on i386).
TEST(FilterCoreTest, StreamTimeWhileRunSetsANewStart) {
  FilterHolder holder;
  FakeClock clock;
  clock.time = 1000;
  clock.AddRef();  // the graph's reference
  ASSERT_EQ(holder->SetSyncSource(&clock), S_OK);
  holder->SetState(State_Paused);
  ASSERT_EQ(holder->Run(400), S_OK);

  REFERENCE_TIME streamTime = 0;
  HRESULT asked = E_FAIL;
  std::thread streaming([&] { asked = holder->CurrentStreamTime(&streamTime); });
  // A Run on a running filter still takes the new start time, although it calls no pin.
  std::thread graph([&] { EXPECT_EQ(holder->Run(700), S_OK); });
  streaming.join();
  graph.join();
  EXPECT_EQ(asked, S_OK);
  EXPECT_THAT(streamTime, testing::AnyOf(600, 300));  // 1000 - 400 or 1000 - 700
  EXPECT_EQ(holder->SetSyncSource(nullptr), S_OK);
  clock.Release();
}

TEST(FilterCoreTest, GraphMembership) {
  FilterHolder holder;
  FakeGraph graph;
  // Longer than the 128 characters of FILTER_INFO::achName, so the copy is cut to 127 and a
  // terminator.
  const std::u16string longName(200, u'n');
  EXPECT_EQ(holder->JoinFilterGraph(&graph, longName.c_str()), S_OK);
  EXPECT_EQ(graph.RefCount(), 0);  // held without a reference

  FILTER_INFO info{};
  EXPECT_EQ(holder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, &graph);
  // QueryFilterInfo adds a reference for the caller, unlike the filter's own pointer to the graph.
  EXPECT_EQ(graph.RefCount(), 1);
  info.pGraph->Release();
  EXPECT_EQ(std::u16string(info.achName), std::u16string(127, u'n'));
  EXPECT_EQ(holder->QueryFilterInfo(nullptr), E_POINTER);

  // For EC_COMPLETE the second parameter is replaced by the filter's IBaseFilter pointer, so 12345
  // does not arrive. The EC_ERRORABORT event keeps the 0 it was given.
  EXPECT_EQ(holder->PostGraphEvent(EC_COMPLETE, 7, 12345), S_OK);
  EXPECT_EQ(holder->PostGraphEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0), S_OK);
  ASSERT_EQ(graph.events.size(), 2u);
  EXPECT_EQ(graph.events[0].code, EC_COMPLETE);
  EXPECT_EQ(graph.events[0].param1, 7);
  EXPECT_EQ(graph.events[0].param2, reinterpret_cast<LONG_PTR>(holder->BaseFilter()));
  EXPECT_EQ(graph.events[1].param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph.events[1].param2, 0);
  // Posting an event leaves no reference on the graph behind.
  EXPECT_EQ(graph.RefCount(), 0);

  // Leaving the graph clears both the pointer and the name, and later events have nowhere to go.
  EXPECT_EQ(holder->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(holder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(holder->PostGraphEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
}

TEST(FilterCoreTest, GraphWithoutEventSinkAndNameWithoutMemory) {
  FilterHolder holder;
  FakeGraph graph;
  graph.offersEventSink = false;
  // Must come before the join, whose copy of the name is the allocation that fails.
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(holder->JoinFilterGraph(&graph, u"named"), S_OK);
  // A graph without an event sink gives the same answer as no graph at all.
  EXPECT_EQ(holder->PostGraphEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
  EXPECT_THAT(graph.events, IsEmpty());
  FILTER_INFO info{};
  EXPECT_EQ(holder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);  // the copy failed: no name, no report
  // The graph was joined despite the lost name, so the query still handed out a reference.
  info.pGraph->Release();
  EXPECT_EQ(graph.RefCount(), 0);
}

TEST(FilterCoreTest, PinEnumeratorHoldsTheFilter) {
  FilterHolder holder;
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(holder->EnumPins(pins.put()), S_OK);
  // The extra AddRef lets Release report the current count without changing it: 2 becomes 3, then
  // 2 again.
  holder.reference->AddRef();
  EXPECT_EQ(holder.reference->Release(), 2u);  // the holder's and the enumerator's
}

}  // namespace
