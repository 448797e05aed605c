// The wrapper as a whole filter in a running graph: made by its creation function, between a
// source that streams PCM from a thread of its own through the stand-in's allocator (and seeks,
// flushing and streaming again) and a sink that records every sample and stream event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "framework/object_identity.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "standin/filter_graph.h"
#include "standin/test_control.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/support/graph_test_filters.h"

namespace {

using standin::FilterGraph;
using Bytes = std::vector<BYTE>;
using Events = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr DWORD kPatienceMs = 10'000;  // never reached unless broken
constexpr auto kPatience = 10s;
// Long enough for a thread that is not held back to have finished; reached in a passing run
// only where the test shows that a thread is held back.
constexpr auto kMoment = 200ms;
// How long a thread that should be stuck is watched before the test lets it go.
constexpr auto kStuck = 500ms;

constexpr REFERENCE_TIME kSampleTime = GraphTestSource::kSampleTime;

GraphTestSource::Setup Source(LONG samples, WORD bits = 16, LONG sampleBytes = 16) {
  GraphTestSource::Setup setup;
  setup.samples = samples;
  setup.sampleBytes = sampleBytes;
  setup.type = PcmSpec{.bits = bits, .channels = 1, .rate = 48000}.Type();
  return setup;
}

// What the source sends as sample `index`, with every `width` bytes reversed.
Bytes Converted(LONG index, LONG sampleBytes, std::size_t width) {
  Bytes bytes(static_cast<std::size_t>(sampleBytes));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<BYTE>((index * sampleBytes + static_cast<LONG>(i)) & 0xFF);
  for (std::size_t i = 0; i + width <= bytes.size(); i += width)
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + width));
  return bytes;
}

Bytes DataOf(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  return Bytes(data, data + sample->GetActualDataLength());
}

class WrapperInAGraph : public testing::Test {
 protected:
  WrapperInAGraph() {
    EXPECT_EQ(FilterGraph::Create(graph.put()), S_OK);
    EXPECT_EQ(QueryInto(wrapper.reference.get(), IID_IBaseFilter, filter), S_OK);
    EXPECT_EQ(filter->FindPin(u"In", input.put()), S_OK);
    EXPECT_EQ(filter->FindPin(u"Out", output.put()), S_OK);
    EXPECT_EQ(graph->AddFilter(filter.get(), u"Wrapper"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  }
  ~WrapperInAGraph() override {
    if (graph) TearDownGraph();
  }

  void AddSource(GraphTestSource::Setup setup) {
    source.emplace(MakeFilter<GraphTestSource>("source", &log, setup));
    ASSERT_EQ(graph->AddFilter(source->base(), u"Source"), S_OK);
  }
  void ConnectInput() { ASSERT_EQ(graph->ConnectDirect(source->filter->Output(), input.get(), nullptr), S_OK); }
  void ConnectOutput() { ASSERT_EQ(graph->ConnectDirect(output.get(), sink->Input(), nullptr), S_OK); }
  void Build(GraphTestSource::Setup setup) {
    AddSource(std::move(setup));
    ConnectInput();
    ConnectOutput();
  }
  LONG WaitForEnd() {
    LONG code = 0;
    EXPECT_EQ(graph->WaitForCompletion(kPatienceMs, &code, nullptr), S_OK);
    return code;
  }
  FILTER_STATE WrapperState() {
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    return state;
  }
  // The graph stops (downstream first) and gives up its filters; then the test's references go.
  void TearDownGraph() {
    EXPECT_EQ(graph->Stop(), S_OK);
    sink->duringReceive = nullptr;
    graph.reset();
    source.reset();
    input.reset();
    output.reset();
    filter.reset();
    wrapper.reference.reset();
    sink.reference.reset();
  }

  // For a test inside the sink's Receive, so on the streaming thread while it holds the
  // wrapper's receive lock: starts the wrapper's Stop on a thread of its own and returns once
  // that Stop has deactivated the input pin. From then on the Stop holds the filter lock and
  // waits for the receive lock. That moment is seen through the input allocator: this thread
  // takes its one free buffer (the source holds the other, in flight), a helper waits in
  // GetBuffer for another, and the Stop's decommit fails that wait.
  //
  // The graph's Run must have returned first: the stream starts at the source's Pause, while
  // the graph still has the filters' Run calls to make, and a Run after this Stop would start
  // the wrapper again. Tests that use this start the graph with RunGraphAndAnnounce.
  void StopFromAnotherThread() {
    ASSERT_EQ(graphRunning.wait_for(kPatience), std::future_status::ready);
    ComPtr<IMemAllocator> inputAllocator;
    ComPtr<IMemInputPin> memInput;
    ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
    ASSERT_EQ(memInput->GetAllocator(inputAllocator.put()), S_OK);
    ComPtr<IMediaSample> spare;
    ASSERT_EQ(inputAllocator->GetBuffer(spare.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    HRESULT waited = S_OK;
    std::promise<void> helperDone;
    std::future<void> helperSeen = helperDone.get_future();
    std::thread helper([&] {
      ComPtr<IMediaSample> none;
      waited = inputAllocator->GetBuffer(none.put(), nullptr, nullptr, 0);
      helperDone.set_value();
    });
    StandinTestWaitForBlockedGetBuffers(1);
    stopper = std::thread([this] {
      stopResult = filter->Stop();
      stopped.set_value();
    });
    if (helperSeen.wait_for(kPatience) != std::future_status::ready) {
      // The Stop waits for the receive lock without having let the upstream side go.
      ADD_FAILURE() << "Stop did not deactivate the input pin before it waited";
      inputAllocator->Decommit();
    }
    helper.join();
    EXPECT_TRUE(FAILED(waited));
  }

  // Before anything of the test is made.
  const LONG liveAtStart = LiveObjectCount.Load();
  const LONG objectsAtStart = StandinTestLiveObjects();
  StateLog log;
  ComPtr<FilterGraph> graph;
  MadeWrapper wrapper;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  ComPtr<IPin> output;
  Held<GraphTestSink> sink = MakeFilter<GraphTestSink>("sink", &log);
  std::optional<Held<GraphTestSource>> source;
  void RunGraphAndAnnounce() {
    ASSERT_EQ(graph->Run(), S_OK);
    graphRan.set_value();
  }
  std::promise<void> graphRan;
  std::shared_future<void> graphRunning = graphRan.get_future().share();
  // The Stop that StopFromAnotherThread starts.
  std::thread stopper;
  HRESULT stopResult = E_ABORT;
  std::promise<void> stopped;
};

TEST_F(WrapperInAGraph, ConnectsInputFirstAndRefusesTheOtherOrder) {
  AddSource(Source(2));
  // Before the input is connected the output pin proposes nothing and accepts nothing.
  EXPECT_EQ(graph->ConnectDirect(output.get(), sink->Input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(sink->Connections(), 0);
  ComPtr<IPin> peer;
  EXPECT_EQ(output->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);

  ConnectInput();
  ConnectOutput();
  MediaTypeValue agreed;
  ASSERT_EQ(input->ConnectionMediaType(&agreed), S_OK);
  EXPECT_EQ(agreed.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(agreed.formattype, FORMAT_WaveFormatEx);
  ClearMediaTypeRecord(&agreed);
  ASSERT_EQ(output->ConnectionMediaType(&agreed), S_OK);
  EXPECT_EQ(agreed.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(agreed.subtype, GUID_NULL);
  EXPECT_EQ(agreed.cbFormat, 0u);
  EXPECT_EQ(sink->Connections(), 1);

  // Connected pins stay so while the graph runs.
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(graph->Disconnect(input.get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Disconnect(output.get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
}

TEST_F(WrapperInAGraph, PausesRunsAndStopsWithTheGraphAgainAndAgain) {
  Build(Source(4));
  EXPECT_EQ(WrapperState(), State_Stopped);
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(WrapperState(), State_Paused);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WrapperState(), State_Running);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(WrapperState(), State_Stopped);
  EXPECT_EQ(sink->SamplesReceived(), 4);

  // From stopped again: the stream starts again, with the allocators committed again.
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(sink->SamplesReceived(), 8);
  EXPECT_EQ(sink->EndsOfStream(), 2);
}

// Every output sample: the input's bytes with each 16-bit word reversed, a sync point, with the
// times of the last sync-point input sample (here every other one).
TEST_F(WrapperInAGraph, StreamsEverySampleConvertedWithItsTimesAndSyncPoints) {
  GraphTestSource::Setup setup = Source(6);
  setup.syncEvery = 2;
  Build(setup);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  const std::vector<DeliveredSample> delivered = sink->Delivered();
  ASSERT_EQ(delivered.size(), 6u);
  for (LONG i = 0; i < 6; ++i) {
    const DeliveredSample& out = delivered[static_cast<std::size_t>(i)];
    const LONG lastSync = i - i % 2;
    EXPECT_EQ(out.data, Converted(i, 16, 2)) << i;
    EXPECT_TRUE(out.syncPoint) << i;
    EXPECT_EQ(out.timeResult, S_OK) << i;
    EXPECT_EQ(out.start, lastSync * kSampleTime) << i;
    EXPECT_EQ(out.stop, (lastSync + 1) * kSampleTime) << i;
  }
  EXPECT_EQ(sink->events.Entries(), (Events{"Sample", "Sample", "Sample", "Sample", "Sample",
                                            "Sample", "EndOfStream"}));
}

// The application's thread flushes while the streaming thread is inside a Receive (held in the
// sink): the flush does not wait for it, the Receive finishes, the next sample is refused and
// the source stops sending; after the flush samples are taken again.
TEST_F(WrapperInAGraph, AFlushFromAnotherThreadInTheMiddleOfStreaming) {
  Build(Source(-1));
  std::promise<void> inside;
  std::promise<void> flushed;
  std::future<void> flushedSeen = flushed.get_future();
  std::future_status flushWhileInside = std::future_status::deferred;
  sink->duringReceive = [&, count = 0](IMediaSample*) mutable {
    if (++count != 3) return;
    inside.set_value();
    flushWhileInside = flushedSeen.wait_for(kPatience);
  };
  ASSERT_EQ(graph->Run(), S_OK);
  inside.get_future().wait();
  EXPECT_EQ(input->BeginFlush(), S_OK);
  flushed.set_value();
  ASSERT_TRUE(source->filter->runs.WaitFor("ended", 1, kPatienceMs));
  EXPECT_EQ(flushWhileInside, std::future_status::ready);
  EXPECT_EQ(source->filter->LastSendResult(), S_FALSE);  // refused while flushing
  EXPECT_EQ(source->filter->SamplesSent(), 4);
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(sink->events.Entries(), (Events{"Sample", "Sample", "Sample", "BeginFlush",
                                            "EndFlush"}));

  SamplePool pool(1, 16);
  ComPtr<IMediaSample> next = pool.Make(Bytes{1, 2, 3, 4}, SamplePool::Times{50, 60});
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
  EXPECT_EQ(memInput->Receive(next.get()), S_OK);
  const std::vector<DeliveredSample> delivered = sink->Delivered();
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[3].data, (Bytes{2, 1, 4, 3}));
  EXPECT_EQ(delivered[3].start, 50);
}

TEST_F(WrapperInAGraph, AfterEndOfStreamMediaIsRefusedUntilStop) {
  Build(Source(3));
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  EXPECT_EQ(sink->EndsOfStream(), 1);

  SamplePool pool(1, 16);
  ComPtr<IMediaSample> late = pool.Make(Bytes{1, 2});
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
  EXPECT_EQ(memInput->Receive(late.get()), S_FALSE);
  // A flush does not end the refusal.
  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(memInput->Receive(late.get()), S_FALSE);
  EXPECT_EQ(sink->SamplesReceived(), 3);

  // Stop does; the stream starts again from the source's first sample.
  ASSERT_EQ(graph->Stop(), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  const std::vector<DeliveredSample> delivered = sink->Delivered();
  ASSERT_EQ(delivered.size(), 6u);
  EXPECT_EQ(delivered[3].data, Converted(0, 16, 2));
  EXPECT_EQ(sink->EndsOfStream(), 2);
}

// With nothing upstream the wrapper tells the downstream filter at once that no data will come,
// once until the next Stop.
TEST_F(WrapperInAGraph, PauseWithNothingUpstreamSendsEndOfStreamOnce) {
  Build(Source(3));
  ASSERT_EQ(graph->RemoveFilter(source->base()), S_OK);  // and with it the input connection
  ComPtr<IPin> peer;
  EXPECT_EQ(input->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);

  struct Step {
    const char* what;
    HRESULT (FilterGraph::*change)();
    LONG endsOfStream;
  };
  const Step steps[] = {{"Pause", &FilterGraph::Pause, 1},
                        {"Run", &FilterGraph::Run, 1},
                        {"Pause again", &FilterGraph::Pause, 1},
                        {"Stop", &FilterGraph::Stop, 1},
                        {"Pause after Stop", &FilterGraph::Pause, 2}};
  for (const Step& step : steps) {
    ASSERT_EQ((graph.get()->*step.change)(), S_OK) << step.what;
    EXPECT_EQ(sink->EndsOfStream(), step.endsOfStream) << step.what;
  }
  EXPECT_EQ(sink->SamplesReceived(), 0);
}

// Stop while the streaming thread is inside the wrapper's Receive (held in the sink): Stop
// waits for it, and the sample in hand stays whole meanwhile; nothing is decommitted under it.
TEST_F(WrapperInAGraph, StopWaitsForTheReceiveInProgress) {
  Build(Source(-1));
  std::future<void> stopDone = stopped.get_future();
  std::future_status stopWhileInside = std::future_status::deferred;
  Bytes before;
  Bytes after;
  std::promise<void> left;
  sink->duringReceive = [&, first = true](IMediaSample* sample) mutable {
    if (!first) return;
    first = false;
    before = DataOf(sample);
    StopFromAnotherThread();
    stopWhileInside = stopDone.wait_for(kMoment);
    after = DataOf(sample);
    left.set_value();
  };
  RunGraphAndAnnounce();
  ASSERT_EQ(left.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(stopDone.wait_for(kPatience), std::future_status::ready);
  stopper.join();
  EXPECT_EQ(stopWhileInside, std::future_status::timeout);
  EXPECT_EQ(stopResult, S_OK);
  EXPECT_EQ(after, before);
  EXPECT_EQ(before, Converted(0, 16, 2));
  EXPECT_EQ(WrapperState(), State_Stopped);
  ASSERT_TRUE(source->filter->runs.WaitFor("ended", 1, kPatienceMs));
  EXPECT_EQ(sink->SamplesReceived(), 1);  // nothing got through after the Stop
}

// The first request for seeking comes from inside the downstream filter's Receive, under the
// wrapper's receive lock, while a Stop holds the filter lock and waits for that receive lock:
// it must not need the filter lock. (If it did, this thread could not go on; the request runs
// on a thread of its own so that the test can tell and let everything go.)
TEST_F(WrapperInAGraph, SeekingAskedFromInsideTheDownstreamReceiveDoesNotWaitForStop) {
  Build(Source(-1));
  std::future<void> stopDone = stopped.get_future();
  std::future_status askedWhileStopWaits = std::future_status::deferred;
  HRESULT asked = E_ABORT;
  std::promise<void> left;
  std::thread requester;
  sink->duringReceive = [&, first = true](IMediaSample*) mutable {
    if (!first) return;
    first = false;
    StopFromAnotherThread();
    std::promise<void> answered;
    std::future<void> answer = answered.get_future();
    requester = std::thread([&, done = std::move(answered)]() mutable {
      ComPtr<IMediaSeeking> seeking;
      asked = QueryInto(output.get(), IID_IMediaSeeking, seeking);
      done.set_value();
    });
    askedWhileStopWaits = answer.wait_for(kPatience);
    left.set_value();
  };
  RunGraphAndAnnounce();
  ASSERT_EQ(left.get_future().wait_for(kPatience), std::future_status::ready);
  requester.join();
  EXPECT_EQ(stopDone.wait_for(kPatience), std::future_status::ready);
  stopper.join();
  EXPECT_EQ(askedWhileStopWaits, std::future_status::ready);
  EXPECT_EQ(asked, S_OK);
  EXPECT_EQ(stopResult, S_OK);
}

// The precondition of the wrapper's Stop. The sink keeps every sample, so the one output
// buffer is gone and the streaming thread waits in AcquireBuffer, holding the receive lock.
class WrapperWithAFullDownstream : public WrapperInAGraph {
 protected:
  void SetUp() override {
    sink->holdSamples = true;
    Build(Source(-1));
    ASSERT_EQ(graph->Run(), S_OK);
    StandinTestWaitForBlockedGetBuffers(1);
    ASSERT_EQ(sink->SamplesReceived(), 1);
  }
};

TEST_F(WrapperWithAFullDownstream, StopReturnsOnceTheDownstreamFilterHasStopped) {
  // The graph's order: the sink first, whose decommit lets the streaming thread go.
  EXPECT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(WrapperState(), State_Stopped);
  EXPECT_EQ(sink->SamplesReceived(), 1);
}

TEST_F(WrapperWithAFullDownstream, StopBeforeTheDownstreamFilterWaitsForTheStreamingThread) {
  std::future<void> stopDone = stopped.get_future();
  stopper = std::thread([this] {
    stopResult = filter->Stop();
    stopped.set_value();
  });
  // Stuck, as the header says it would be: the streaming thread holds the receive lock and
  // waits for a buffer the sink holds.
  EXPECT_EQ(stopDone.wait_for(kStuck), std::future_status::timeout);
  // Decommitting downstream lets it go.
  ComPtr<IMediaFilter> sinkFilter;
  ASSERT_EQ(QueryInto(sink.base(), IID_IMediaFilter, sinkFilter), S_OK);
  EXPECT_EQ(sinkFilter->Stop(), S_OK);
  EXPECT_EQ(stopDone.wait_for(kPatience), std::future_status::ready);
  stopper.join();
  EXPECT_EQ(stopResult, S_OK);
  EXPECT_EQ(WrapperState(), State_Stopped);
}

TEST_F(WrapperInAGraph, ReconnectsToASourceOfAnotherDepth) {
  Build(Source(2));
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(wrapper->BitsPerSample(), 16);

  // The output stays connected; the new input type must also fit it.
  ASSERT_EQ(graph->RemoveFilter(source->base()), S_OK);
  source.reset();
  AddSource(Source(2, 24, 24));
  ConnectInput();
  EXPECT_EQ(wrapper->BitsPerSample(), 24);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  const std::vector<DeliveredSample> delivered = sink->Delivered();
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[1].data, Converted(1, 16, 2));
  EXPECT_EQ(delivered[2].data, Converted(0, 24, 3));
  EXPECT_EQ(delivered[3].data, Converted(1, 24, 3));
}

// A seek through the wrapper's output pin reaches the source, which flushes the stream, ends
// the flush, announces the new segment and streams again from the position asked for. The
// sink holds the third sample until the flush has begun, so the seek lands mid-stream.
TEST_F(WrapperInAGraph, SeekingThroughTheOutputPinRestartsTheStreamAtTheSource) {
  Build(Source(8));
  sink->duringReceive = [&, count = 0](IMediaSample*) mutable {
    if (++count == 3) sink->events.WaitFor("BeginFlush", 1, kPatienceMs);
  };
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->events.WaitFor("Sample", 3, kPatienceMs));

  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaSeeking, seeking), S_OK);
  LONGLONG position = 5 * kSampleTime;
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);

  EXPECT_EQ(sink->events.Entries(),
            (Events{"Sample", "Sample", "Sample", "BeginFlush", "EndFlush", "NewSegment 5000",
                    "Sample", "Sample", "Sample", "EndOfStream"}));
  const std::vector<DeliveredSample> delivered = sink->Delivered();
  ASSERT_EQ(delivered.size(), 6u);
  const LONG sent[] = {0, 1, 2, 5, 6, 7};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(delivered[i].data, Converted(sent[i], 16, 2)) << i;
    EXPECT_EQ(delivered[i].start, sent[i] * kSampleTime) << i;
  }
  // The call arrived as it was made.
  const FakeSeeking& asked = source->filter->Seeking();
  ASSERT_EQ(asked.calls.size(), 1u);
  EXPECT_EQ(asked.calls[0].method, "SetPositions");
  EXPECT_EQ(asked.calls[0].value, 5 * kSampleTime);
  EXPECT_EQ(asked.calls[0].flags, AM_SEEKING_AbsolutePositioning);
  // The position interface goes the same way, in seconds.
  ComPtr<IMediaPosition> positionInterface;
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaPosition, positionInterface), S_OK);
  REFTIME duration = -1;
  EXPECT_EQ(positionInterface->get_Duration(&duration), S_OK);
  EXPECT_EQ(duration, 0.0);
  // The duration, then which time format it counts in (media time: no conversion).
  const auto& calls = source->filter->Seeking().calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].method, "GetDuration");
  EXPECT_EQ(calls.back().method, "IsUsingTimeFormat");
}

TEST_F(WrapperInAGraph, TheWholeGraphGoesLeavingNothingAlive) {
  Build(Source(3));
  ComPtr<IMediaSeeking> seeking;  // makes the pass-through object
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaSeeking, seeking), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  // The wrapper with its pins, the sink and the source with theirs.
  EXPECT_EQ(LiveObjectCount.Load(), liveAtStart + 7);
  EXPECT_GT(StandinTestLiveObjects(), objectsAtStart);
  seeking.reset();
  TearDownGraph();
  EXPECT_EQ(LiveObjectCount.Load(), liveAtStart);
  // The graph, its clock, the allocators and the pass-through object are gone.
  EXPECT_EQ(StandinTestLiveObjects(), objectsAtStart);
}

}  // namespace
