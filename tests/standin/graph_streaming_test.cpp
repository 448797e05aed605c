// A graph that streams: a source delivering from its own thread through the stand-in's
// allocator, a relay, and a renderer. The order of state changes, a stop while the source is
// blocked waiting for a buffer the renderer holds, completion and abort from the real
// streaming path, and events handed out once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "standin/filter_graph.h"
#include "standin/test_control.h"
#include "tests/support/graph_test_filters.h"

namespace {

using standin::FilterGraph;
using standin::GraphEvent;

constexpr DWORD kPatience = 10'000;  // ms; never reached unless broken

// The tags of the filters that logged `what`, in the order they did.
std::vector<std::string> Order(const StateLog& log, const std::string& what) {
  std::vector<std::string> tags;
  for (const std::string& entry : log.Entries()) {
    const std::size_t dot = entry.find('.');
    if (entry.substr(dot + 1) == what) tags.push_back(entry.substr(0, dot));
  }
  return tags;
}

std::vector<BYTE> Counting(std::size_t count) {
  std::vector<BYTE> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i);
  return bytes;
}

class GraphStreamingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FilterGraph::Create(graph.put()), S_OK); }

  LONG WaitForEnd(HRESULT* error = nullptr) {
    LONG code = 0;
    EXPECT_EQ(graph->WaitForCompletion(kPatience, &code, error), S_OK);
    return code;
  }
  std::vector<LONG> Drain() {
    std::vector<LONG> codes;
    GraphEvent event{};
    // Bounded, so that a queue that never empties fails the test instead of hanging it.
    while (codes.size() < 64 && graph->GetEvent(&event, 0) == S_OK) codes.push_back(event.code);
    return codes;
  }

  StateLog log;
  ComPtr<FilterGraph> graph;
};

TEST_F(GraphStreamingTest, FiltersChangeStateDownstreamFirst) {
  auto source = MakeFilter<GraphTestSource>("source", &log, GraphTestSource::Setup{});
  auto relay = MakeFilter<GraphTestRelay>("relay", &log);
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  // Added in neither the order of the stream nor its reverse.
  ASSERT_EQ(graph->AddFilter(relay.base(), u"Relay"), S_OK);
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(relay->Output(), sink->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), relay->Input(), nullptr), S_OK);

  const std::vector<std::string> kDownstreamFirst{"sink", "relay", "source"};
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(Order(log, "Pause"), (std::vector<std::string>{"sink", "relay", "source", "sink",
                                                            "relay", "source"}));
  EXPECT_EQ(Order(log, "Run"), kDownstreamFirst);
  EXPECT_EQ(Order(log, "Stop"), kDownstreamFirst);
  // What the source sent went through the relay whole and in order.
  EXPECT_EQ(sink->Bytes(), Counting(3 * 16));
  EXPECT_EQ(sink->EndsOfStream(), 1);
}

TEST_F(GraphStreamingTest, StopWhileTheSourceIsBlockedWaitingForABufferReturns) {
  GraphTestSource::Setup endless;
  endless.samples = -1;
  endless.buffers = 2;
  auto source = MakeFilter<GraphTestSource>("source", &log, endless);
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  sink->holdSamples = true;  // keeps both buffers, so the source's next GetBuffer blocks
  ASSERT_EQ(graph->AddFilter(source.base(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  StandinTestWaitForBlockedGetBuffers(1);
  EXPECT_EQ(sink->SamplesReceived(), 2);

  auto stopping = std::async(std::launch::async, [this] { return graph->Stop(); });
  const bool returned =
      stopping.wait_for(std::chrono::milliseconds(kPatience)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "Stop hangs: the source waits for a buffer the sink holds";
  if (!returned) sink->Stop();  // lets the source go, so that the test can end
  EXPECT_EQ(stopping.get(), S_OK);
  EXPECT_EQ(graph->State(), State_Stopped);
  EXPECT_EQ(Order(log, "Stop").front(), "sink");
  EXPECT_EQ(sink->SamplesReceived(), 2);
}

TEST_F(GraphStreamingTest, EveryRendererCompletingEndsTheRunOnce) {
  auto sourceA = MakeFilter<GraphTestSource>("sourceA", &log, GraphTestSource::Setup{});
  auto sinkA = MakeFilter<GraphTestSink>("sinkA", &log);
  GraphTestSource::Setup longer;
  longer.samples = 40;
  auto sourceB = MakeFilter<GraphTestSource>("sourceB", &log, longer);
  auto sinkB = MakeFilter<GraphTestSink>("sinkB", &log);
  for (IBaseFilter* filter : {sourceA.base(), sinkA.base(), sourceB.base(), sinkB.base()}) {
    ASSERT_EQ(graph->AddFilter(filter, nullptr), S_OK);
  }
  ASSERT_EQ(graph->ConnectDirect(sourceA->Output(), sinkA->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(sourceB->Output(), sinkB->Input(), nullptr), S_OK);

  for (int run = 1; run <= 2; ++run) {  // completion starts afresh with each run
    SCOPED_TRACE(run);
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    // Both reported; had one been enough, the other might not have finished.
    EXPECT_EQ(sinkA->EndsOfStream(), run);
    EXPECT_EQ(sinkB->EndsOfStream(), run);
    EXPECT_EQ(sinkB->Bytes().size(), static_cast<std::size_t>(run * 40 * 16));
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(Drain(), std::vector<LONG>{EC_COMPLETE});
    GraphEvent event{};
    EXPECT_EQ(graph->GetEvent(&event, 0), E_ABORT);
  }
}

TEST_F(GraphStreamingTest, ARefusedTypeChangeAbortsTheRunWithItsError) {
  GraphTestSource::Setup changing;
  changing.samples = 5;
  changing.typeChangeAt = 1;
  auto source = MakeFilter<GraphTestSource>("source", &log, changing);
  auto sink = MakeFilter<GraphTestSink>("sink", &log);
  ASSERT_EQ(graph->AddFilter(source.base(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.base(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  HRESULT error = S_OK;
  EXPECT_EQ(WaitForEnd(&error), EC_ERRORABORT);
  EXPECT_EQ(error, VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(sink->SamplesReceived(), 1);
  EXPECT_EQ(sink->EndsOfStream(), 0);  // the run-time error refused it
  EXPECT_EQ(Drain(), std::vector<LONG>{EC_ERRORABORT});
}

}  // namespace
