// The wrapper in a running graph under fire. A source thread streams tagged 16-bit PCM through
// the wrapper to a sink while other threads, each for a bounded number of iterations, seek
// through the wrapper's output pin (the pass-through object carries the seek to the source,
// which flushes and streams again from there), flush the stream at the source, pause, run and
// stop the graph, and ask the wrapper about its types, pins, state and positions.
//
// Afterwards every sample is accounted for, through the tags (run and index) the source writes
// into each one and a clock that the source and the test tick together: every sample that
// arrived is one that was sent, converted correctly and stamped with its own times, and
// arrived once; every sample whose Send returned before its run was disturbed arrived; within
// a run they arrived in order without a gap; and none arrived after the end flush of a flush
// that began before it was sent. A run is disturbed by the flush that ends it and by the first
// graph Stop that had not yet returned when the run started, from the moment that Stop began:
// the graph stops the sink first, and a seek or flush at the source may start a run after the
// Stop began and before it reaches the source; what that run sends once the sink is stopped
// goes nowhere, and the wrapper does not report that upstream. A watchdog turns a hang into a
// failure with every thread's stack; the shared test main checks that every object is gone.
//
// VELMORA_STRESS_SCALE multiplies the iterations (see tests/support/stress_support.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter/pcm_wrapper_filter.h"
#include "framework/media_type.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "standin/filter_graph.h"
#include "standin/test_control.h"
#include "tests/support/graph_test_filters.h"
#include "tests/support/media_types.h"
#include "tests/support/stress_support.h"

namespace {

using standin::FilterGraph;
using namespace std::chrono_literals;

constexpr LONG kSampleBytes = 32;
constexpr LONG kSamplesPerRun = 20'000;  // a run that no seek or flush ends stops there
constexpr REFERENCE_TIME kSampleTime = GraphTestSource::kSampleTime;
// Bounds every wait of these tests; no passing run comes near it.
constexpr std::chrono::seconds kWatchdogLimit{240};
const PcmSpec kPcm16{.bits = 16, .channels = 2, .rate = 48000};

// What the source sends as sample `index` of run `run` (see GraphTestSource::Setup::tagged).
std::array<BYTE, kSampleBytes> SentBytes(LONG run, LONG index) {
  std::array<BYTE, kSampleBytes> bytes{};
  for (LONG i = 0; i < kSampleBytes; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>((index * kSampleBytes + i) & 0xFF);
  const LONG tag[2] = {run, index};
  std::memcpy(bytes.data(), tag, sizeof(tag));
  return bytes;
}

// One sample as the sink took it.
struct Arrival {
  LONG run = -1;
  LONG index = -1;
  int endFlushesBefore = 0;  // end flushes that had reached the sink when it arrived
  bool intact = false;       // the bytes, length, sync point and times of its input sample
};

// Reads the tag back through the wrapper's byte exchange, then checks the whole sample against
// what the source sent under that tag.
Arrival Inspect(IMediaSample* sample, int endFlushes) {
  Arrival arrival;
  arrival.endFlushesBefore = endFlushes;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return arrival;
  if (sample->GetActualDataLength() != kSampleBytes) return arrival;
  std::array<BYTE, kSampleBytes> unswapped{};
  for (std::size_t i = 0; i < unswapped.size(); i += 2) {
    unswapped[i] = data[i + 1];
    unswapped[i + 1] = data[i];
  }
  LONG tag[2];
  std::memcpy(tag, unswapped.data(), sizeof(tag));
  arrival.run = tag[0];
  arrival.index = tag[1];
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  arrival.intact = unswapped == SentBytes(tag[0], tag[1]) && sample->IsSyncPoint() == S_OK &&
                   sample->GetTime(&start, &stop) == S_OK && start == tag[1] * kSampleTime &&
                   stop == start + kSampleTime;
  return arrival;
}

// Counts what a thread found wrong, with the first case described.
class Complaints {
 public:
  void Add(const std::string& what) {
    if (count_++ == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      first_ = what;
    }
  }
  int Count() const { return count_; }
  std::string First() {
    std::lock_guard<std::mutex> hold(lock_);
    return first_;
  }

 private:
  std::atomic<int> count_{0};
  std::mutex lock_;
  std::string first_;  // guarded by lock_
};

// Waits until `done` says so; the test's watchdog bounds the wait.
void WaitUntil(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

// Waits, for at most `most`, until the sink has taken `more` samples beyond `from`: pacing, so
// that a disturbing thread lets the stream move between two disturbances. Never an assertion.
void LetTheStreamMove(const std::function<LONG()>& received, LONG from, LONG more,
                      std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (received() < from + more && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
}

class WrapperUnderFire : public testing::Test {
 protected:
  WrapperUnderFire() {
    HRESULT untouched = S_OK;
    wrapper.assign(CreatePcmWrapperFilter(nullptr, &untouched));
    EXPECT_EQ(QueryInto(wrapper.get(), IID_IBaseFilter, filter), S_OK);
    EXPECT_EQ(filter->FindPin(u"In", input.put()), S_OK);
    EXPECT_EQ(filter->FindPin(u"Out", output.put()), S_OK);
    EXPECT_EQ(FilterGraph::Create(graph.put()), S_OK);
    EXPECT_EQ(graph->AddFilter(filter.get(), u"Wrapper"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
    EXPECT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Output(), input.get(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(output.get(), sink->Input(), nullptr), S_OK);
    sink->recordsSamples = false;
    // On the streaming thread, under the sink's receive lock: one at a time.
    sink->duringReceive = [this](IMediaSample* sample) {
      arrivals.push_back(Inspect(sample, sink->EndFlushes()));
    };
  }
  ~WrapperUnderFire() override {
    if (graph) graph->Stop();
    sink->duringReceive = nullptr;
    graph.reset();
  }

  static GraphTestSource::Setup SourceSetup(std::atomic<ULONG>* clock) {
    GraphTestSource::Setup setup;
    setup.samples = kSamplesPerRun;
    setup.sampleBytes = kSampleBytes;
    setup.type = kPcm16.Type();
    setup.endOfStream = false;  // after an end of stream the wrapper refuses media until Stop
    setup.tagged = true;
    setup.clock = clock;
    return setup;
  }

  LONG Received() { return sink->SamplesReceived(); }

  // Stops the graph, ticking the clock before and after: a Stop disturbs the run streaming
  // when it begins and any run that starts before it returns.
  HRESULT StopGraph() {
    const ULONG begunAt = ++clock;
    const HRESULT hr = graph->Stop();
    stops.push_back(GraphStop{begunAt, ++clock});
    return hr;
  }

  // Every sample accounted for; see the file comment.
  void CheckEverySample() {
    const std::vector<GraphTestSource::StreamRun> runs = source->StreamRuns();
    const std::vector<GraphTestSource::SentSample> sent = source->Sent();
    ASSERT_FALSE(runs.empty());
    std::map<std::pair<LONG, LONG>, ULONG> sentAt;  // (run, index) -> when its Send returned
    for (const GraphTestSource::SentSample& s : sent) sentAt[{s.run, s.index}] = s.returnedAt;

    // The runs ended by a flush, in the order of their flushes.
    std::vector<LONG> flushedRuns;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (runs[r].flushedAt != 0) flushedRuns.push_back(static_cast<LONG>(r));
    }
    EXPECT_EQ(sink->EndFlushes(), static_cast<int>(flushedRuns.size()))
        << "every flush of the source passes the wrapper once";

    std::map<std::pair<LONG, LONG>, int> seen;
    std::optional<Arrival> previous;
    int broken = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      const Arrival& a = arrivals[i];
      const std::string where = "arrival " + std::to_string(i) + " (run " +
                                std::to_string(a.run) + ", sample " + std::to_string(a.index) +
                                ")";
      if (!a.intact) {
        if (broken++ < 5) ADD_FAILURE() << where << " is not its input sample converted";
        continue;
      }
      if (++seen[{a.run, a.index}] > 1) ADD_FAILURE() << where << " arrived twice";
      if (!sentAt.count({a.run, a.index})) ADD_FAILURE() << where << " was never sent";
      if (a.run < 0 || a.run >= static_cast<LONG>(runs.size())) continue;
      // In order, without a gap: a run starts at its first sample and goes on one by one.
      if (!previous || previous->run != a.run) {
        EXPECT_TRUE(!previous || previous->run < a.run) << where << " comes after a later run";
        EXPECT_EQ(a.index, runs[static_cast<std::size_t>(a.run)].first)
            << where << " is not the first sample of its run";
      } else {
        EXPECT_EQ(a.index, previous->index + 1) << where << " does not follow the one before";
      }
      // Nothing of a flushed run after the end of its flush.
      if (a.endFlushesBefore > 0) {
        EXPECT_GT(a.run, flushedRuns[static_cast<std::size_t>(a.endFlushesBefore - 1)])
            << where << " arrived after the end flush of the flush that ended its run";
      }
      previous = a;
    }
    EXPECT_EQ(broken, 0) << "samples that arrived damaged";

    // Nothing lost: each sample whose Send returned before its run was disturbed arrived.
    int lost = 0;
    for (const GraphTestSource::SentSample& s : sent) {
      const GraphTestSource::StreamRun& run = runs[static_cast<std::size_t>(s.run)];
      ULONG disturbed = run.flushedAt != 0 ? run.flushedAt : std::numeric_limits<ULONG>::max();
      // A Stop that returned before the run started stopped an earlier one.
      for (const GraphStop& stop : stops) {
        if (stop.endedAt > run.startedAt) {
          disturbed = std::min(disturbed, stop.begunAt);
          break;
        }
      }
      if (s.returnedAt < disturbed && !seen.count({s.run, s.index})) {
        if (lost++ < 5) {
          ADD_FAILURE() << "run " << s.run << ", sample " << s.index << " (Send answered 0x"
                        << std::hex << s.result << std::dec
                        << ") was sent undisturbed and never arrived; ticks: run started "
                        << run.startedAt << ", Send returned " << s.returnedAt
                        << ", run disturbed " << disturbed;
        }
      }
    }
    EXPECT_EQ(lost, 0) << "samples lost";
    std::printf("[ STRESS   ] %zu samples arrived of %zu sent, in %zu runs; %zu flushes, %zu stops\n",
                arrivals.size(), sent.size(), runs.size(), flushedRuns.size(), stops.size());
  }

  // The ticks right before a graph Stop and right after it returned.
  struct GraphStop {
    ULONG begunAt;
    ULONG endedAt;
  };

  std::atomic<ULONG> clock{0};
  std::vector<GraphStop> stops;   // every graph Stop, in order; one thread writes
  std::vector<Arrival> arrivals;  // written on the streaming thread (see duringReceive)
  StateLog log;
  ComPtr<IUnknown> wrapper;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  ComPtr<IPin> output;
  Held<GraphTestSink> sink = MakeFilter<GraphTestSink>("sink", &log);
  Held<GraphTestSource> source = MakeFilter<GraphTestSource>("source", &log, SourceSetup(&clock));
  ComPtr<FilterGraph> graph;
};

// Seeks through the wrapper's output pin to random samples.
void Seek(IPin* output, int iterations, const std::function<LONG()>& received,
          Complaints* complaints) {
  std::mt19937 random(7);
  for (int i = 0; i < iterations; ++i) {
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(QueryInto(output, IID_IMediaSeeking, seeking))) {
      complaints->Add("the output pin answered no IMediaSeeking");
      continue;
    }
    LONGLONG position = static_cast<LONGLONG>(random() % kSamplesPerRun) * kSampleTime;
    const HRESULT hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
    if (hr != S_OK) complaints->Add("SetPositions through the wrapper failed");
    LetTheStreamMove(received, received(), 100, 50ms);
  }
}

// Pause, run and stop, in an order that reaches every transition.
void ChangeStates(FilterGraph* graph, int iterations, const std::function<HRESULT()>& stop,
                  const std::function<LONG()>& received, Complaints* complaints) {
  enum Change { kPause, kRun, kStop };
  const Change cycle[] = {kRun, kPause, kRun, kStop, kPause, kRun, kStop, kPause, kStop};
  for (int i = 0; i < iterations; ++i) {
    const Change change = cycle[i % std::size(cycle)];
    const HRESULT hr = change == kPause ? graph->Pause() : change == kRun ? graph->Run() : stop();
    if (hr != S_OK) complaints->Add("a state change of the graph failed");
    if (change != kStop) LetTheStreamMove(received, received(), 100, 50ms);
  }
  // Ends running, so that the stream flows while the other threads finish their iterations.
  if (graph->Run() != S_OK) complaints->Add("the last Run of the graph failed");
}

// Everything one may ask the wrapper while it streams; each answer checked.
void Query(IBaseFilter* filter, IPin* input, IPin* output, int iterations,
           Complaints* complaints) {
  MediaTypeValue pcm;
  FillMediaType(&pcm, kPcm16.Type());
  MediaTypeValue stream;
  FillMediaType(&stream, StreamType());
  for (int i = 0; i < iterations; ++i) {
    ComPtr<IPin> found;
    if (filter->FindPin(i % 2 ? u"In" : u"Out", found.put()) != S_OK ||
        found.get() != (i % 2 ? input : output)) {
      complaints->Add("FindPin gave another pin");
    }
    ComPtr<IEnumPins> pins;
    IPin* listed[2] = {};
    ULONG count = 0;
    if (filter->EnumPins(pins.put()) != S_OK || pins->Next(2, listed, &count) != S_OK ||
        count != 2 || listed[0] != input || listed[1] != output) {
      complaints->Add("EnumPins listed other pins");
    }
    for (ULONG p = 0; p < count; ++p) listed[p]->Release();

    MediaTypeValue connected;
    if (input->ConnectionMediaType(&connected) != S_OK ||
        !IsEqualGUID(connected.majortype, MEDIATYPE_Audio)) {
      complaints->Add("the input connection's type changed");
    }
    ClearMediaTypeRecord(&connected);
    if (output->ConnectionMediaType(&connected) != S_OK ||
        !IsEqualGUID(connected.majortype, MEDIATYPE_Stream)) {
      complaints->Add("the output connection's type changed");
    }
    // Questions only: the stream's conversion stays as it is.
    if (input->QueryAccept(&pcm) != S_OK) complaints->Add("QueryAccept refused 16-bit PCM");
    if (input->QueryAccept(&stream) != S_FALSE) complaints->Add("QueryAccept took a stream");
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* proposed = nullptr;
    ULONG fetched = 0;
    if (output->EnumMediaTypes(types.put()) != S_OK ||
        types->Next(1, &proposed, &fetched) != S_OK || fetched != 1 ||
        !IsEqualGUID(proposed->majortype, MEDIATYPE_Stream)) {
      complaints->Add("the output pin proposed another type");
    }
    if (fetched == 1) DisposeMediaTypeRecord(proposed);

    FILTER_STATE state;
    if (FAILED(filter->GetState(0, &state))) complaints->Add("GetState failed");
    PIN_INFO info{};
    if (output->QueryPinInfo(&info) != S_OK || info.dir != PINDIR_OUTPUT)
      complaints->Add("QueryPinInfo failed");
    if (info.pFilter) info.pFilter->Release();

    // Positions, through the pass-through object (the first request of all makes it).
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = -1;
    if (QueryInto(output, IID_IMediaSeeking, seeking) != S_OK ||
        seeking->GetCurrentPosition(&position) != S_OK ||
        seeking->GetDuration(&position) != S_OK) {
      complaints->Add("positions could not be read through the wrapper");
    }
    ComPtr<IMediaPosition> positionInterface;
    REFTIME duration = -1;
    if (QueryInto(output, IID_IMediaPosition, positionInterface) != S_OK ||
        positionInterface->get_Duration(&duration) != S_OK) {
      complaints->Add("IMediaPosition could not be read through the wrapper");
    }
  }
}

TEST_F(WrapperUnderFire, EverySampleArrivesOnceAndWholeThroughSeeksFlushesAndStateChanges) {
  Watchdog watchdog("the stress of seeks, flushes and state changes", kWatchdogLimit);
  const int scale = StressScale();
  const auto received = [this] { return Received(); };
  Complaints seeks, flushes, states, queries;

  ASSERT_EQ(graph->Run(), S_OK);
  std::thread seeker([&] { Seek(output.get(), 300 * scale, received, &seeks); });
  std::thread flusher([&] {
    for (int i = 0; i < 300 * scale; ++i) {
      source->Flush();
      LetTheStreamMove(received, received(), 100, 50ms);
    }
  });
  std::thread changer([&] {
    ChangeStates(graph.get(), 180 * scale, [this] { return StopGraph(); }, received, &states);
  });
  std::thread askers[2];
  for (std::thread& asker : askers) {
    asker = std::thread(
        [&] { Query(filter.get(), input.get(), output.get(), 1500 * scale, &queries); });
  }
  seeker.join();
  flusher.join();
  changer.join();
  for (std::thread& asker : askers) asker.join();
  ASSERT_EQ(StopGraph(), S_OK);

  EXPECT_EQ(seeks.Count(), 0) << seeks.First();
  EXPECT_EQ(flushes.Count(), 0) << flushes.First();
  EXPECT_EQ(states.Count(), 0) << states.First();
  EXPECT_EQ(queries.Count(), 0) << queries.First();
  EXPECT_GT(arrivals.size(), 0u) << "nothing streamed";
  CheckEverySample();
  // What the source was asked through the pass-through object, as it was asked.
  for (const FakeSeeking::Call& call : source->Seeking().calls) {
    if (call.method == "SetPositions") {
      EXPECT_EQ(call.flags, AM_SEEKING_AbsolutePositioning);
      EXPECT_EQ(call.value % kSampleTime, 0);
    }
  }
}

// The interleaving that a loaded machine gives the stress above now and then, forced: the
// graph's Stop has stopped the sink, which decommits the allocator of the wrapper's output,
// and has not yet reached the wrapper, when a seek through the wrapper restarts the source. The
// new run's samples go into a wrapper that can take no output buffer; it answers S_OK (a
// failure downstream is not the upstream filter's), nothing of that run arrives, and the Stop
// that was under way when the run started counts as disturbing it.
TEST_F(WrapperUnderFire, ARunStartedWhileTheGraphStopsIsDisturbedByThatStop) {
  Watchdog watchdog("a seek inside the graph's Stop", kWatchdogLimit);
  ASSERT_EQ(graph->Run(), S_OK);
  WaitUntil([this] { return Received() >= 10; });

  HRESULT seeked = E_ABORT;
  sink->afterStop = [&] {
    ComPtr<IMediaSeeking> seeking;
    seeked = QueryInto(output.get(), IID_IMediaSeeking, seeking);
    // From the first sample: the new run has samples to send, however far the first one got.
    LONGLONG position = 0;
    if (seeked == S_OK) {
      seeked = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning);
    }
    // The new run's first three Sends have returned once the fourth begins.
    const LONG from = source->SamplesSent();
    if (seeked == S_OK) WaitUntil([&] { return source->SamplesSent() >= from + 4; });
  };
  ASSERT_EQ(StopGraph(), S_OK);
  sink->afterStop = nullptr;
  ASSERT_EQ(seeked, S_OK);

  const std::vector<GraphTestSource::StreamRun> runs = source->StreamRuns();
  ASSERT_EQ(runs.size(), 2u) << "the Run's, and the seek's inside the Stop";
  EXPECT_GT(runs[1].startedAt, stops[0].begunAt);
  EXPECT_LT(runs[1].startedAt, stops[0].endedAt);
  std::vector<HRESULT> answered;  // the new run's Sends, in order
  for (const GraphTestSource::SentSample& s : source->Sent()) {
    if (s.run == 1) answered.push_back(s.result);
  }
  ASSERT_GE(answered.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(answered[i], S_OK) << "Send " << i;
  for (const Arrival& a : arrivals) {
    EXPECT_NE(a.run, 1) << "sample " << a.index << " of the run after the sink stopped arrived";
  }
  CheckEverySample();
}

// The first use of a new wrapper from several threads at once: one set of pins and one
// pass-through object, whichever thread gets there first; everything goes with the last
// reference.
TEST(WrapperFirstUse, FromManyThreadsAtOnceMakesOnePairOfPinsAndOnePassThrough) {
  Watchdog watchdog("the first use from many threads", kWatchdogLimit);
  constexpr int kThreads = 4;
  const LONG liveAtStart = LiveObjectCount.Load();
  const LONG objectsAtStart = StandinTestLiveObjects();
  for (int round = 0; round < 200 * StressScale(); ++round) {
    HRESULT untouched = S_OK;
    ComPtr<IUnknown> wrapper(CreatePcmWrapperFilter(nullptr, &untouched));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(QueryInto(wrapper.get(), IID_IBaseFilter, filter), S_OK);
    struct Found {
      ComPtr<IPin> input, output;
      ComPtr<IMediaSeeking> seeking;
      HRESULT hr = E_ABORT;
    } found[kThreads];
    std::barrier start(kThreads);
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
      threads[t] = std::thread([&, t] {
        Found& mine = found[t];
        start.arrive_and_wait();
        // Half begin with the output pin, half with the input pin.
        if (t % 2) {
          mine.hr = filter->FindPin(u"Out", mine.output.put());
          if (SUCCEEDED(mine.hr)) mine.hr = QueryInto(mine.output.get(), IID_IMediaSeeking,
                                                      mine.seeking);
          if (SUCCEEDED(mine.hr)) mine.hr = filter->FindPin(u"In", mine.input.put());
        } else {
          mine.hr = filter->FindPin(u"In", mine.input.put());
          if (SUCCEEDED(mine.hr)) mine.hr = filter->FindPin(u"Out", mine.output.put());
          if (SUCCEEDED(mine.hr)) mine.hr = QueryInto(mine.output.get(), IID_IMediaSeeking,
                                                      mine.seeking);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(found[t].hr, S_OK) << "round " << round << ", thread " << t;
      EXPECT_EQ(found[t].input.get(), found[0].input.get()) << "round " << round;
      EXPECT_EQ(found[t].output.get(), found[0].output.get()) << "round " << round;
      EXPECT_EQ(found[t].seeking.get(), found[0].seeking.get()) << "round " << round;
    }
    // The wrapper with its two pins, and one pass-through object.
    EXPECT_EQ(LiveObjectCount.Load(), liveAtStart + 3) << "round " << round;
    EXPECT_EQ(StandinTestLiveObjects(), objectsAtStart + 1) << "round " << round;
    for (Found& f : found) f = Found{};
    filter.reset();
    wrapper.reset();
    ASSERT_EQ(LiveObjectCount.Load(), liveAtStart) << "round " << round;
    ASSERT_EQ(StandinTestLiveObjects(), objectsAtStart) << "round " << round;
  }
}

}  // namespace
