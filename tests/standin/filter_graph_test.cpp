// The filter graph through real filters on the framework's bases: membership and names, the
// filter enumerator, connections, the clock, state changes refused or failing, events and
// completion, and what the graph leaves behind when it goes.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "standin/filter_graph.h"
#include "standin/test_control.h"
#include "tests/standin/standin_helpers.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_objects.h"
#include "tests/support/graph_test_filters.h"

namespace {

using standin::FilterGraph;
using standin::GraphEvent;

constexpr DWORD kPatience = 10'000;  // ms; never reached unless broken

// Sources that send nothing, for tests in which nothing should stream.
GraphTestSource::Setup Idle() {
  // With no samples and no end of stream, the source neither feeds the sinks nor sets off a
  // completion, so the tests decide alone what the graph hears.
  GraphTestSource::Setup setup;
  setup.samples = 0;
  setup.endOfStream = false;
  return setup;
}

// QueryFilterInfo hands out a reference on the graph along with the name. It is adopted here so
// that it is released; kept, it would hold the graph alive and the tests that end the graph with
// graph.reset() would fail. A filter outside a graph gives a null pointer, which is fine too.
std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  const ComPtr<IFilterGraph> graph(info.pGraph, AdoptRef);
  return info.achName;
}

IFilterGraph* GraphOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  const ComPtr<IFilterGraph> graph(info.pGraph, AdoptRef);
  return graph.get();  // compared only
}

// The reference ends as the function returns, so the pointer is good only as long as someone else
// holds the clock.
IReferenceClock* ClockOf(IBaseFilter* filter) {
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(filter->GetSyncSource(clock.put()), S_OK);
  return clock.get();  // compared only
}

// The HRESULT is ignored on purpose: an unconnected pin answers with an error, `peer` stays empty,
// and the caller gets null.
IPin* PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  pin->ConnectedTo(peer.put());
  return peer.get();  // compared only
}

class FilterGraphTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FilterGraph::Create(graph.put()), S_OK); }

  // A source connected to a sink, both in the graph.
  void Chain(const Held<GraphTestSource>& source, const Held<GraphTestSink>& sink) {
    // Both filters must be members before they are connected, since ConnectDirect refuses pins of
    // filters outside the graph. A failing ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(graph->AddFilter(source.base(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.base(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  }

  // Declared before the graph and so destroyed after it: a graph that ends while it still holds
  // filters stops them, and their Stop calls are written to this log.
  StateLog log;
  ComPtr<FilterGraph> graph;
};

TEST_F(FilterGraphTest, AddFilterJoinsTheFilterUnderItsNameAndKeepsIt) {
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  // Taken before the filter joins, to show that the graph adds exactly one reference and that the
  // refused second AddFilter adds none.
  const ULONG before = RefCount(sink.base());
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Writer"), S_OK);
  EXPECT_EQ(NameOf(sink.base()), u"Writer");
  EXPECT_EQ(GraphOf(sink.base()), static_cast<IFilterGraph*>(graph.get()));
  EXPECT_EQ(RefCount(sink.base()), before + 1);
  EXPECT_EQ(graph->AddFilter(sink.base(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, u"Nothing"), E_POINTER);
  EXPECT_EQ(RefCount(sink.base()), before + 1);
}

TEST_F(FilterGraphTest, ANameInUseIsNumberedAndFilterNamesAreFound) {
  struct Case {
    const char16_t* asked;
    HRESULT expected;
    const char16_t* given;
  };
  // The order matters, as each name depends on those already given. The number goes after the
  // whole name asked for: "Sink 0001" was handed out by the second row, so asking for it gives
  // "Sink 0001 0001" and not "Sink 0003". A missing name becomes "Filter", and numbering that one
  // is not reported as a duplicate. An empty name is kept as it is.
  const Case kCases[] = {
      {u"Sink", S_OK, u"Sink"},
      {u"Sink", VFW_S_DUPLICATE_NAME, u"Sink 0001"},
      {u"Sink", VFW_S_DUPLICATE_NAME, u"Sink 0002"},
      {u"Sink 0001", VFW_S_DUPLICATE_NAME, u"Sink 0001 0001"},
      {u"sink", S_OK, u"sink"},  // names compare exactly
      {nullptr, S_OK, u"Filter"},
      {nullptr, S_OK, u"Filter 0001"},
      {u"", S_OK, u""},
  };
  std::vector<Held<GraphTestSink>> sinks;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.given)));
    sinks.push_back(MakeFilter<GraphTestSink>("sink", &log));
    EXPECT_EQ(graph->AddFilter(sinks.back().base(), c.asked), c.expected);
    EXPECT_EQ(NameOf(sinks.back().base()), c.given);
  }
  // The search runs after all the filters have joined, so a filter whose name was later asked for
  // again must still be found under it. The index ties each sink to its row.
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(kCases[i].given)));
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(kCases[i].given, found.put()), S_OK);
    EXPECT_EQ(found.get(), sinks[i].base());
  }
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Sink 0003", found.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(found.get(), nullptr);
  EXPECT_EQ(graph->FindFilterByName(nullptr, found.put()), E_POINTER);
  EXPECT_EQ(graph->FindFilterByName(u"Sink", nullptr), E_POINTER);
}

TEST_F(FilterGraphTest, AFilterThatRefusesToJoinOrToTakeTheClockIsNotAdded) {
  FakeClock clock;
  // The graph needs a clock before the filters come, or AddFilter would have none to pass on and
  // the second case would not be refused.
  ASSERT_EQ(graph->SetSyncSource(&clock), S_OK);
  struct Case {
    const char* what;
    // Points at the field that holds the answer to make fail, so that both refusals run through
    // the same checks.
    HRESULT GraphTestFilter::*answer;
  };
  const Case kCases[] = {
      {"JoinFilterGraph refuses", &GraphTestFilter::joinResult},
      {"SetSyncSource refuses", &GraphTestFilter::syncSourceResult},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto sink = MakeFilter<GraphTestSink>("sink", &log);
    (*sink.filter).*c.answer = E_ACCESSDENIED;
    const ULONG before = RefCount(sink.base());
    // In the second case the filter has already joined when it refuses the clock, so AddFilter
    // must undo the join: no graph, no clock, no added reference and no name left behind.
    EXPECT_EQ(graph->AddFilter(sink.base(), u"Sink"), E_ACCESSDENIED);
    EXPECT_EQ(RefCount(sink.base()), before);
    EXPECT_EQ(GraphOf(sink.base()), nullptr);
    EXPECT_EQ(ClockOf(sink.base()), nullptr);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"Sink", found.put()), VFW_E_NOT_FOUND);
  }
  // The graph belongs to the fixture and would outlive the local clock. Releasing it here lets go
  // of the clock in time and lets the count be checked.
  graph.reset();
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(FilterGraphTest, OutOfMemoryAddsNothing) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  const ULONG before = RefCount(sink.base());
  for (int nth : {1, 2}) {  // the member, then its name
    SCOPED_TRACE(nth);
    // Counts from this call on, so the first round fails the first allocation in AddFilter and the
    // second round lets that one succeed and fails the next.
    FailNthNothrowNew(nth);
    EXPECT_EQ(graph->AddFilter(sink.base(), u"Sink"), E_OUTOFMEMORY);
    EXPECT_EQ(RefCount(sink.base()), before);
    EXPECT_EQ(GraphOf(sink.base()), nullptr);
  }
  FailNthNothrowNew(0);
  // The same filter under the same name now joins with S_OK, so the failed attempts left neither a
  // member nor a taken name.
  EXPECT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
}

TEST(FilterGraph, OutOfMemoryMakesNoGraph) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  // A non-null value that is never followed; it shows that a failing Create sets its output to
  // null.
  FilterGraph* graph = reinterpret_cast<FilterGraph*>(1);
  FailNthNothrowNew(1);
  EXPECT_EQ(FilterGraph::Create(&graph), E_OUTOFMEMORY);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(FilterGraph::Create(nullptr), E_POINTER);
}

TEST_F(FilterGraphTest, TheEnumeratorListsTheFiltersAndNoticesChanges) {
  auto a = MakeFilter<GraphTestSink>("a", &log);
  auto b = MakeFilter<GraphTestSink>("b", &log);
  auto c = MakeFilter<GraphTestSink>("c", &log);
  for (IBaseFilter* filter : {a.base(), b.base(), c.base()}) {
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(filter, nullptr)));
  }
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
  IBaseFilter* got[4] = {};
  ULONG fetched = 0;
  // Three filters are read two at a time: a and b with S_OK, then c alone with S_FALSE and a count
  // of 1. The clone is made between the two reads, so it stands before c.
  EXPECT_EQ(filters->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], a.base());
  EXPECT_EQ(got[1], b.base());
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(filters->Clone(clone.put()), S_OK);
  EXPECT_EQ(filters->Next(2, got + 2, &fetched), S_FALSE);  // only c is left
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[2], c.base());
  // Next gives a reference with each filter, and a plain array does not release them.
  for (int i = 0; i < 3; ++i) got[i]->Release();

  IBaseFilter* one = nullptr;
  EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK);  // the clone stood where the original did
  EXPECT_EQ(one, c.base());
  one->Release();
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  // The count may be left out only when one filter is asked for; with more, the caller could not
  // tell how many came.
  EXPECT_EQ(clone->Next(2, got, nullptr), E_POINTER);

  // A change of membership makes the enumerator stale, and both Next and Skip refuse until Reset.
  // After that it lists a and c, so skipping one leads to c.
  ASSERT_EQ(graph->RemoveFilter(b.base()), S_OK);
  EXPECT_EQ(filters->Next(1, &one, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(filters->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(filters->Reset(), S_OK);
  EXPECT_EQ(filters->Skip(1), S_OK);
  EXPECT_EQ(filters->Next(1, &one, &fetched), S_OK);
  EXPECT_EQ(one, c.base());
  one->Release();
  EXPECT_EQ(graph->EnumFilters(nullptr), E_POINTER);
}

TEST_F(FilterGraphTest, ConnectDirectConnectsOutputToInputWithOrWithoutAType) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);

  EXPECT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  EXPECT_EQ(PeerOf(source->Output()), sink->Input());
  EXPECT_EQ(PeerOf(sink->Input()), source->Output());
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(sink->Input()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(type.formattype, GUID_NULL);

  // Disconnect takes one end only, as on the platform.
  EXPECT_EQ(graph->Disconnect(source->Output()), S_OK);
  EXPECT_EQ(PeerOf(source->Output()), nullptr);
  EXPECT_EQ(PeerOf(sink->Input()), source->Output());
  EXPECT_EQ(graph->Disconnect(sink->Input()), S_OK);
  // A pin that is not connected is no error here, only S_FALSE.
  EXPECT_EQ(graph->Disconnect(sink->Input()), S_FALSE);
  EXPECT_EQ(graph->Disconnect(nullptr), E_POINTER);

  MediaTypeValue complete;
  complete.PutMajorType(MEDIATYPE_Stream);
  complete.PutSubtype(MEDIASUBTYPE_WAVE);
  complete.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), &complete), S_OK);
  MediaTypeValue agreed;
  ASSERT_EQ(sink->Input()->ConnectionMediaType(&agreed), S_OK);
  // The type proposed was complete, so the pins must take it unchanged, not settle on one of their
  // own as they did above.
  EXPECT_TRUE(agreed.Equals(complete));
  EXPECT_EQ(graph->Disconnect(source->Output()), S_OK);
  EXPECT_EQ(graph->Disconnect(sink->Input()), S_OK);

  MediaTypeValue refused;
  refused.PutMajorType(MEDIATYPE_Audio);
  refused.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), &refused),
            VFW_E_TYPE_NOT_ACCEPTED);
  // After the refusal the output pin must not be left half connected.
  EXPECT_EQ(PeerOf(source->Output()), nullptr);
}

TEST_F(FilterGraphTest, ConnectDirectRefusesPinsItCannotConnect) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  auto stranger = MakeFilter<GraphTestSink>("stranger", &log);
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  struct Case {
    const char* what;
    IPin* out;
    IPin* in;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"no output pin", nullptr, sink->Input(), E_POINTER},
      {"no input pin", source->Output(), nullptr, E_POINTER},
      {"the pins the wrong way round", sink->Input(), source->Output(), VFW_E_INVALID_DIRECTION},
      {"an input pin of a filter not in the graph", source->Output(), stranger->Input(),
       VFW_E_NOT_IN_GRAPH},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(graph->ConnectDirect(c.out, c.in, nullptr), c.expected);
    // Checked after each refusal, so that no row can leave a connection which would change the
    // answer to the next.
    EXPECT_EQ(PeerOf(source->Output()), nullptr);
    EXPECT_EQ(PeerOf(stranger->Input()), nullptr);
  }
}

TEST_F(FilterGraphTest, ReconnectConnectsBothEndsAgainWithTheSameType) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  // Complete on purpose: connected without a proposal, these pins agree on a type with no format,
  // as another test here shows. Should Reconnect negotiate afresh, the comparison in the loop
  // would notice.
  MediaTypeValue complete;
  complete.PutMajorType(MEDIATYPE_Stream);
  complete.PutSubtype(MEDIASUBTYPE_WAVE);
  complete.formattype = FORMAT_WaveFormatEx;
  ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), &complete), S_OK);
  ASSERT_EQ(sink->Connections(), 1);

  for (IPin* pin : {sink->Input(), source->Output()}) {  // from either end
    // Read again in each round, as the sink's count of connections goes on rising: 1 to 2 from the
    // input pin, then 2 to 3 from the output pin.
    const int connections = sink->Connections();
    EXPECT_EQ(graph->Reconnect(pin), S_OK);
    EXPECT_EQ(sink->Connections(), connections + 1);
    EXPECT_EQ(PeerOf(source->Output()), sink->Input());
    MediaTypeValue agreed;
    ASSERT_EQ(source->Output()->ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(agreed.Equals(complete));  // not the type the pins would agree on afresh
  }
}

TEST_F(FilterGraphTest, ReconnectRefusesWhatItCannotReconnect) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  auto stranger = MakeFilter<GraphTestSink>("stranger", &log);
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  EXPECT_EQ(graph->Reconnect(nullptr), E_POINTER);
  // The stranger's pin is unconnected as well, so this answer shows that membership is checked
  // before the connection.
  EXPECT_EQ(graph->Reconnect(stranger->Input()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Reconnect(sink->Input()), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(graph->Reconnect(sink->Input()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(PeerOf(sink->Input()), source->Output());  // nothing was taken apart
  EXPECT_EQ(sink->Connections(), 1);
  EXPECT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphTest, RemoveFilterIsRefusedWhileTheGraphIsNotStopped) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  // Its pins, unconnected, would not refuse on their own.
  auto loose = MakeFilter<GraphTestSink>("loose", &log);
  Chain(source, sink);
  ASSERT_EQ(graph->AddFilter(loose.base(), u"Loose"), S_OK);
  // The graph goes from running straight to paused, without a stop between, so both states are
  // tried on the same connection.
  for (FILTER_STATE running : {State_Running, State_Paused}) {
    SCOPED_TRACE(running == State_Running ? "running" : "paused");
    ASSERT_EQ(running == State_Running ? graph->Run() : graph->Pause(), S_OK);
    for (IBaseFilter* filter : {sink.base(), loose.base()}) {
      EXPECT_EQ(graph->RemoveFilter(filter), VFW_E_NOT_STOPPED);
      EXPECT_EQ(GraphOf(filter), static_cast<IFilterGraph*>(graph.get()));
    }
    EXPECT_EQ(PeerOf(sink->Input()), source->Output());
  }
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(sink.base()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(loose.base()), S_OK);
}

TEST_F(FilterGraphTest, RemoveFilterDisconnectsItAndTakesAwayGraphAndClock) {
  FakeClock clock;
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  Chain(source, sink);
  ASSERT_EQ(graph->SetSyncSource(&clock), S_OK);
  // Taken once the filter is connected and has its clock, so that it includes the references that
  // the removal must give back.
  const ULONG before = RefCount(sink.base());
  EXPECT_EQ(graph->RemoveFilter(sink.base()), S_OK);
  EXPECT_EQ(PeerOf(source->Output()), nullptr);
  EXPECT_EQ(PeerOf(sink->Input()), nullptr);
  EXPECT_EQ(GraphOf(sink.base()), nullptr);
  EXPECT_EQ(NameOf(sink.base()), u"");
  EXPECT_EQ(ClockOf(sink.base()), nullptr);
  // The graph's reference, and the two the source's pin held through the connection (its peer
  // and that peer's IMemInputPin).
  EXPECT_EQ(RefCount(sink.base()), before - 3);
  EXPECT_EQ(graph->RemoveFilter(sink.base()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);
  graph.reset();
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(FilterGraphTest, TheGraphsEndDisconnectsAndReleasesEveryFilter) {
  // Counted before the filters exist, to be compared once the graph has let go of them.
  const LONG moduleObjects = LiveObjectCount.Load();
  {
    auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
    auto relay = MakeFilter<GraphTestRelay>("relay", &log);
    auto sink = MakeFilter<GraphTestSink>("sink", &log);
    for (IBaseFilter* filter : {source.base(), relay.base(), sink.base()}) {
      ASSERT_EQ(graph->AddFilter(filter, nullptr), S_OK);
    }
    ASSERT_EQ(graph->ConnectDirect(source->Output(), relay->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(relay->Output(), sink->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
  }  // the test's references go; the graph's and the connections' remain
  EXPECT_GT(LiveObjectCount.Load(), moduleObjects);
  // The graph is still running and now holds the last references, so its end has to do all the
  // work: were the pins left connected, their references on each other would keep the filters
  // alive. The source's Stop comes last in the log, after those of the filters downstream.
  graph.reset();  // stops, disconnects, releases
  EXPECT_EQ(LiveObjectCount.Load(), moduleObjects);
  EXPECT_EQ(log.Entries().back(), "source.Stop");
}

TEST_F(FilterGraphTest, TheClockReachesEveryFilterAlsoThoseAddedLater) {
  FakeClock clock;
  auto a = MakeFilter<GraphTestSink>("a", &log);
  auto b = MakeFilter<GraphTestSink>("b", &log);
  ASSERT_EQ(graph->AddFilter(a.base(), nullptr), S_OK);
  ASSERT_EQ(graph->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(ClockOf(a.base()), &clock);
  ASSERT_EQ(graph->AddFilter(b.base(), nullptr), S_OK);
  EXPECT_EQ(ClockOf(b.base()), &clock);
  ComPtr<IReferenceClock> held;
  EXPECT_EQ(graph->GetSyncSource(held.put()), S_OK);
  EXPECT_EQ(held.get(), &clock);
  held.reset();
  EXPECT_EQ(graph->GetSyncSource(nullptr), E_POINTER);

  // A null clock is a valid setting and is passed on like any other: both filters and the graph
  // drop their references, which brings the count to 0.
  ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(ClockOf(a.base()), nullptr);
  EXPECT_EQ(ClockOf(b.base()), nullptr);
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(FilterGraphTest, AFilterRefusingTheClockLeavesEveryFilterWithThePreviousOne) {
  FakeClock previous;
  FakeClock next;
  auto a = MakeFilter<GraphTestSink>("a", &log);
  auto b = MakeFilter<GraphTestSink>("b", &log);
  ASSERT_EQ(graph->AddFilter(a.base(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(b.base(), nullptr), S_OK);
  ASSERT_EQ(graph->SetSyncSource(&previous), S_OK);
  // Set only after the previous clock was accepted. From here on b refuses whatever it is given,
  // so it must end up with the old clock without taking it again, while a, which may already have
  // the new one, has to be put back.
  b->syncSourceResult = E_ACCESSDENIED;
  EXPECT_EQ(graph->SetSyncSource(&next), E_ACCESSDENIED);
  EXPECT_EQ(ClockOf(a.base()), &previous);
  EXPECT_EQ(ClockOf(b.base()), &previous);
  ComPtr<IReferenceClock> held;
  EXPECT_EQ(graph->GetSyncSource(held.put()), S_OK);
  EXPECT_EQ(held.get(), &previous);
  held.reset();
  EXPECT_EQ(next.RefCount(), 0);
  graph.reset();
  EXPECT_EQ(previous.RefCount(), 0);
}

TEST_F(FilterGraphTest, TheDefaultClockIsAFiltersOwnOrElseTheSystemClock) {
  auto a = MakeFilter<GraphTestSink>("a", &log);
  auto b = MakeFilter<GraphTestSink>("b", &log);
  ASSERT_EQ(graph->AddFilter(a.base(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(b.base(), nullptr), S_OK);

  // Counted with the filters already in the graph, so that a system clock shows up as exactly one
  // object more.
  const LONG objects = StandinTestLiveObjects();
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);  // a system clock
  // A borrowed pointer, valid while the graph and the filters hold this clock. The next successful
  // SetDefaultSyncSource frees it, and it is not used after that.
  IReferenceClock* system = ClockOf(a.base());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(ClockOf(b.base()), system);
  REFERENCE_TIME now = 0;
  EXPECT_EQ(system->GetTime(&now), S_OK);

  FakeClock own;
  // Offered by the filter that joined second, so the graph must look past the first, which has
  // none.
  b->offeredClock = &own;
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  EXPECT_EQ(ClockOf(a.base()), &own);
  EXPECT_EQ(ClockOf(b.base()), &own);
  EXPECT_EQ(StandinTestLiveObjects(), objects);  // the system clock is gone

  b->offeredClock = nullptr;
  StandinTestFailCreateInstance(CLSID_SystemClock, E_ACCESSDENIED);
  // With no filter offering a clock the graph needs a system clock, and creating one fails. The
  // error is passed on and the clock in use stays in place.
  EXPECT_EQ(graph->SetDefaultSyncSource(), E_ACCESSDENIED);
  EXPECT_EQ(ClockOf(a.base()), &own);
  graph.reset();
  EXPECT_EQ(own.RefCount(), 0);
}

TEST_F(FilterGraphTest, TheClockCannotChangeWhileTheGraphRuns) {
  FakeClock clock;
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  ASSERT_EQ(graph->AddFilter(sink.base(), nullptr), S_OK);
  // Paused is already enough for a refusal: both ways of setting the clock ask for a stopped
  // graph.
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(graph->SetSyncSource(&clock), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->SetDefaultSyncSource(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(ClockOf(sink.base()), nullptr);
  EXPECT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphTest, RunStartsTheStreamAtTheClocksPresentOrAtTheTimeGiven) {
  FakeClock clock;
  clock.time = 123'456;
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  Chain(source, sink);
  ASSERT_EQ(graph->Run(), S_OK);  // no clock yet
  EXPECT_EQ(sink->runStart.load(), 0);
  ASSERT_EQ(graph->Stop(), S_OK);
  ASSERT_EQ(graph->SetSyncSource(&clock), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(State_Running, graph->State());
  EXPECT_EQ(source->runStart.load(), 123'456);
  EXPECT_EQ(sink->runStart.load(), 123'456);
  ASSERT_EQ(graph->Pause(), S_OK);
  // A start time given by the caller is used as it is, also after a pause, where Run would
  // otherwise work out the time at which to resume.
  ASSERT_EQ(graph->Run(777), S_OK);
  EXPECT_EQ(sink->runStart.load(), 777);
  EXPECT_EQ(graph->Stop(), S_OK);
  // Run needs the present time from the clock. When the clock cannot give it, the error is
  // returned and the graph is found stopped, not left halfway.
  clock.getTimeResult = E_FAIL;
  EXPECT_EQ(graph->Run(), E_FAIL);
  EXPECT_EQ(graph->State(), State_Stopped);
  graph.reset();
  EXPECT_EQ(clock.RefCount(), 0);
}

// Run after a pause resumes the stream where it was paused: the start moves on by the time
// spent paused, so that the filters' stream time (clock minus start) goes on from where it
// stood instead of going back to 0, when a renderer would hold every later sample back again
// for as long as the stream had run.
TEST_F(FilterGraphTest, RunAfterPauseGoesOnWithTheStreamTimeReached) {
  FakeClock clock;
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  Chain(source, sink);
  ASSERT_EQ(graph->SetSyncSource(&clock), S_OK);
  clock.time = 1'000;
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(sink->runStart.load(), 1'000);
  clock.time = 5'000;  // stream time 4'000
  ASSERT_EQ(graph->Pause(), S_OK);
  clock.time = 9'000;  // 4'000 spent paused
  // The new start is the old one plus the time paused: 1'000 + (9'000 - 5'000) = 5'000. Stream
  // time is then 9'000 - 5'000 = 4'000, just what it was at the pause.
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(sink->runStart.load(), 5'000) << "stream time went back to 0 on resuming";
  EXPECT_EQ(source->runStart.load(), 5'000);
  EXPECT_EQ(graph->Stop(), S_OK);
  // From stopped the stream starts afresh at the clock's present.
  clock.time = 20'000;
  // A Stop ends the stream, so neither the old start nor the earlier pause plays a part any more.
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(sink->runStart.load(), 20'000);
  EXPECT_EQ(graph->Stop(), S_OK);
  graph.reset();
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(FilterGraphTest, AFailingPauseStopsEveryFilterAgain) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  Chain(source, sink);
  source->pauseResult = E_ACCESSDENIED;  // the sink, downstream, has paused already
  // Run from stopped goes through Pause first, which is where it fails, so the log holds no Run.
  // Filters are paused from the sink up to the source, and afterwards both are stopped, also the
  // source whose own Pause failed.
  EXPECT_EQ(graph->Run(), E_ACCESSDENIED);
  EXPECT_EQ(graph->State(), State_Stopped);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"sink.Pause", "source.Pause", "sink.Stop",
                                                     "source.Stop"}));
  // Starts as State_Running, so a GetState that wrote nothing would not pass for a stopped filter.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(sink.base()->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, WithoutMemoryForTheOrderNoFilterMoves) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  Chain(source, sink);
  // The first allocation in Pause is for the order in which the filters are to move. It comes
  // before any filter is touched, so failing it leaves the log empty and needs no undoing.
  FailNthNothrowNew(1);
  EXPECT_EQ(graph->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(graph->State(), State_Stopped);
  EXPECT_TRUE(log.Entries().empty());
}

// Events, sent as the filters would send them.
class GraphEventsTest : public FilterGraphTest {
 protected:
  // The base must make the graph before the chains can join it. The graph is left paused, as a
  // completion is gathered for a stream that has been started. Two of the five filters, sinkA and
  // sinkB, count as renderers.
  void SetUp() override {
    FilterGraphTest::SetUp();
    Chain(sourceA, sinkA);
    Chain(sourceB, sinkB);
    ASSERT_EQ(graph->AddFilter(unconnected.base(), nullptr), S_OK);
    ASSERT_EQ(graph->Pause(), S_OK);
  }
  void TearDown() override { EXPECT_EQ(graph->Stop(), S_OK); }

  // Sends what a renderer sends at the end of its stream. The graph knows the sender by the
  // pointer in the second parameter; null stands for none.
  HRESULT Complete(IBaseFilter* from) {
    return graph->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(from));
  }
  // The code WaitForCompletion gives at once, 0 when it would wait.
  LONG EndedWith() {
    // Starts at -1, so a wait that wrote no code is told apart from one that wrote 0. The code and
    // the result must also agree: 0 goes with E_ABORT, any other code with S_OK.
    LONG code = -1;
    const HRESULT hr = graph->WaitForCompletion(0, &code, nullptr);
    EXPECT_EQ(hr, code == 0 ? E_ABORT : S_OK);
    return code;
  }
  std::vector<LONG> Drain() {
    std::vector<LONG> codes;
    GraphEvent event{};
    // Bounded, so that a queue that never empties fails the test instead of hanging it.
    while (codes.size() < 64 && graph->GetEvent(&event, 0) == S_OK) codes.push_back(event.code);
    return codes;
  }

  // The base's members are built first, so `log` exists when the filters take its address. These
  // references go before the base's graph does, which then holds the last ones.
  Held<GraphTestSource> sourceA = MakeFilter<GraphTestSource>("sourceA", &log, Idle());
  Held<GraphTestSink> sinkA = MakeFilter<GraphTestSink>("sinkA", &log);
  Held<GraphTestSource> sourceB = MakeFilter<GraphTestSource>("sourceB", &log, Idle());
  Held<GraphTestSink> sinkB = MakeFilter<GraphTestSink>("sinkB", &log);
  Held<GraphTestSink> unconnected = MakeFilter<GraphTestSink>("unconnected", &log);
};

TEST_F(GraphEventsTest, CompletionComesOnceEveryRendererHasCompleted) {
  EXPECT_EQ(Complete(sinkA.base()), S_OK);
  EXPECT_EQ(EndedWith(), 0);
  EXPECT_EQ(Complete(sinkA.base()), S_OK);  // a repeat counts once
  // The completion is still waiting for sinkB. None of these reports may stand in for it, so a
  // graph that merely counted reports, without looking at who sent them, would complete too early
  // here.
  EXPECT_EQ(Complete(sourceB.base()), S_OK);  // not a renderer
  EXPECT_EQ(Complete(unconnected.base()), S_OK);  // receives no stream, so not a renderer
  EXPECT_EQ(Complete(nullptr), S_OK);
  EXPECT_EQ(EndedWith(), 0);
  EXPECT_TRUE(Drain().empty());  // the renderers' reports stay with the graph

  EXPECT_EQ(Complete(sinkB.base()), S_OK);
  EXPECT_EQ(EndedWith(), EC_COMPLETE);
  GraphEvent event{};
  ASSERT_EQ(graph->GetEvent(&event, 0), S_OK);
  EXPECT_EQ(event.code, EC_COMPLETE);
  EXPECT_EQ(event.param1, S_OK);
  // The event that comes out is the graph's own, for the stream as a whole, so it names no filter.
  EXPECT_EQ(event.param2, 0);
  EXPECT_EQ(Complete(sinkB.base()), S_OK);
  EXPECT_TRUE(Drain().empty());  // delivered once
  EXPECT_EQ(EndedWith(), EC_COMPLETE);  // the wait is not an event: it answers again
}

TEST_F(GraphEventsTest, AnErrorAbortEndsTheWaitWithItsCode) {
  EXPECT_EQ(Complete(sinkA.base()), S_OK);
  // One renderer has completed and the other has not, so it is the abort that ends the wait. Its
  // first parameter comes back as the error.
  EXPECT_EQ(graph->Notify(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0), S_OK);
  LONG code = 0;
  HRESULT error = S_OK;
  EXPECT_EQ(graph->WaitForCompletion(kPatience, &code, &error), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(error, VFW_E_TYPE_NOT_ACCEPTED);
  // Completion after the abort is queued, but the wait keeps what ended it first.
  EXPECT_EQ(Complete(sinkB.base()), S_OK);
  EXPECT_EQ(graph->WaitForCompletion(0, &code, &error), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  // The queue and the wait are separate: the wait remembers the first ending, while the queue
  // holds both events in the order they came.
  EXPECT_EQ(Drain(), (std::vector<LONG>{EC_ERRORABORT, EC_COMPLETE}));
  EXPECT_EQ(graph->WaitForCompletion(0, nullptr, nullptr), E_POINTER);
}

TEST_F(GraphEventsTest, OtherEventsAreQueuedAsTheyCameAndHandedOutOnce) {
  EXPECT_EQ(graph->Notify(0x50, 1, 2), S_OK);
  // An abort by the user does two things: it takes its place in the queue between the other
  // events, and it ends the wait, as the last check shows.
  EXPECT_EQ(graph->Notify(EC_USERABORT, 0, 0), S_OK);
  EXPECT_EQ(graph->Notify(0x51, -3, 4), S_OK);
  GraphEvent event{};
  ASSERT_EQ(graph->GetEvent(&event, 0), S_OK);
  EXPECT_EQ(event.code, 0x50);
  EXPECT_EQ(event.param1, 1);
  EXPECT_EQ(event.param2, 2);
  EXPECT_EQ(Drain(), (std::vector<LONG>{EC_USERABORT, 0x51}));
  // With nothing queued and no time to wait, the answer is E_ABORT.
  EXPECT_EQ(graph->GetEvent(&event, 0), E_ABORT);
  EXPECT_EQ(graph->GetEvent(nullptr, 0), E_POINTER);
  EXPECT_EQ(EndedWith(), EC_USERABORT);
}

TEST_F(GraphEventsTest, AWaitingThreadIsWokenByAnEventFromAnother) {
  // std::launch::async gives each call a thread of its own; a deferred one would run only in
  // get(), after the events were sent. One completion must serve both threads, since the wait does
  // not take the event from the queue. Whether they are already blocked when it comes makes no
  // difference to the outcome.
  auto waiting = std::async(std::launch::async, [this] {
    LONG code = 0;
    EXPECT_EQ(graph->WaitForCompletion(kPatience, &code, nullptr), S_OK);
    return code;
  });
  auto reading = std::async(std::launch::async, [this] {
    GraphEvent event{};
    EXPECT_EQ(graph->GetEvent(&event, kPatience), S_OK);
    return event.code;
  });
  std::thread([this] {
    Complete(sinkA.base());
    Complete(sinkB.base());
  }).join();
  EXPECT_EQ(waiting.get(), EC_COMPLETE);
  EXPECT_EQ(reading.get(), EC_COMPLETE);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(GraphEventsTest, CompletionStartsAfreshWhenTheGraphStartsAgain) {
  Complete(sinkA.base());
  Complete(sinkB.base());
  EXPECT_EQ(EndedWith(), EC_COMPLETE);
  ASSERT_EQ(graph->Run(), S_OK);  // paused to running: the same stream
  EXPECT_EQ(EndedWith(), EC_COMPLETE);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(EndedWith(), EC_COMPLETE);  // what ended the last run stays readable
  // Leaving the stopped state begins a new stream, and with it the graph forgets both the ending
  // and which renderers had reported. That is why sinkA alone does not complete it again below.
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(EndedWith(), 0);
  Complete(sinkA.base());
  EXPECT_EQ(EndedWith(), 0);
  // Starting again does not empty the queue, so a reader that comes late still gets the event of
  // the first run.
  EXPECT_EQ(Drain(), (std::vector<LONG>{EC_COMPLETE}));  // the first run's, read only now
}

TEST_F(GraphEventsTest, AnEventWithoutMemoryIsLostButAnAbortStillEndsTheWait) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  FailNthNothrowNew(1);
  // The memory that fails is for the queued event. The ending is kept without it, so a thread in
  // WaitForCompletion is not left waiting although the event itself is lost.
  EXPECT_EQ(graph->Notify(EC_ERRORABORT, E_FAIL, 0), E_OUTOFMEMORY);
  EXPECT_EQ(EndedWith(), EC_ERRORABORT);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(FilterGraphTest, AGraphWithoutRenderersNeverCompletes) {
  auto source = MakeFilter<GraphTestSource>("source", &log, Idle());
  ASSERT_EQ(graph->AddFilter(source.base(), nullptr), S_OK);
  ASSERT_EQ(graph->Pause(), S_OK);
  // The source is connected to nothing, so the graph has no renderer. "All renderers have
  // completed" would hold trivially for none, and the graph must not take that for a completion.
  EXPECT_EQ(graph->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(source.base())), S_OK);
  LONG code = -1;
  EXPECT_EQ(graph->WaitForCompletion(0, &code, nullptr), E_ABORT);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(graph->Stop(), S_OK);
}

}  // namespace
