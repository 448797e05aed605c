#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_sample.h"
#include "tests/support/real_samples.h"

namespace {

const TypeSpec kPcm{MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, std::vector<BYTE>(18, 7)};

// An input pin on a paused filter, its output sibling, and a graph to post events to.
class InputPinTest : public testing::Test {
 protected:
  InputPinTest() {
    pin = holder->AddPin(std::make_unique<TestInputPin>(holder.filter, &holder->filterLock));
    EXPECT_EQ(holder->JoinFilterGraph(&graph, nullptr), S_OK);
    holder->SetState(State_Paused);
  }
  ~InputPinTest() override {
    holder->SetState(State_Stopped);
    pin->Plug(nullptr);
    holder->JoinFilterGraph(nullptr, nullptr);
  }

  FakeGraph graph;
  FilterHolder holder;
  TestInputPin* pin;
};

TEST_F(InputPinTest, StreamChecksComeBeforeAnythingIsRecorded) {
  FakeSample first;
  first.data = {1, 2, 3};
  first.start = 100;
  first.syncPoint = true;
  ASSERT_EQ(pin->Receive(&first), S_OK);
  AM_SAMPLE2_PROPERTIES recorded;
  std::memcpy(&recorded, &pin->SampleProps(), sizeof(recorded));

  // Each refused sample differs from the first in every recorded property.
  FakeSample sample;
  sample.data = {9};
  sample.discontinuity = true;
  sample.streamId = 7;
  EXPECT_EQ(pin->Receive(nullptr), E_POINTER);
  pin->SetFlushing();
  EXPECT_EQ(pin->Receive(&sample), S_FALSE);
  EXPECT_EQ(pin->EndFlush(), S_OK);
  holder->SetState(State_Stopped);
  EXPECT_EQ(pin->Receive(&sample), VFW_E_WRONG_STATE);
  holder->SetState(State_Running);
  pin->SetRuntimeError();
  EXPECT_EQ(pin->Receive(&sample), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(pin->received.size(), 1u);
  EXPECT_EQ(std::memcmp(&recorded, &pin->SampleProps(), sizeof(recorded)), 0);
  EXPECT_EQ(sample.RefCount(), 0);
}

TEST_F(InputPinTest, RecordsPropertiesThroughEitherInterface) {
  struct Case {
    const char* what;
    bool sample2 = false;
    bool timed = false;
    bool sync = false;
    bool preroll = false;
    bool discontinuity = false;
    DWORD flags;  // dwSampleFlags recorded
  };
  const Case cases[] = {
      {.what = "plain sample: sync point with times", .timed = true, .sync = true, .flags = 0x111},
      {.what = "plain sample without times", .sync = true, .flags = 0x1},
      {.what = "plain sample: preroll and discontinuity",
       .preroll = true,
       .discontinuity = true,
       .flags = 0x6},
      {.what = "second interface: sync point with times",
       .sample2 = true,
       .timed = true,
       .sync = true,
       .flags = 0x111},
  };
  for (const Case& c : cases) {
    FakeSample sample;
    sample.offersSample2 = c.sample2;
    sample.data = {1, 2, 3};
    if (c.timed) sample.start = 100;
    sample.stop = 200;
    sample.syncPoint = c.sync;
    sample.preroll = c.preroll;
    sample.discontinuity = c.discontinuity;
    pin->received.clear();
    ASSERT_EQ(pin->Receive(&sample), S_OK) << c.what;
    ASSERT_EQ(pin->received.size(), 1u);
    const AM_SAMPLE2_PROPERTIES& props = pin->received[0];
    EXPECT_EQ(props.dwSampleFlags, c.flags) << c.what;
    EXPECT_EQ(props.cbData, sizeof(AM_SAMPLE2_PROPERTIES)) << c.what;
    EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA) << c.what;
    EXPECT_EQ(props.lActual, 3) << c.what;
    EXPECT_EQ(props.pbBuffer, sample.data.data()) << c.what;
    if (c.timed) {
      EXPECT_EQ(props.tStart, 100) << c.what;
    }
    EXPECT_EQ(sample.RefCount(), 0) << c.what;
  }
}

TEST_F(InputPinTest, FailingPropertiesKeepTheSampleFromTheFilter) {
  FakeSample sample;
  sample.getPropertiesResult = E_UNEXPECTED;
  EXPECT_EQ(pin->Receive(&sample), E_UNEXPECTED);
  EXPECT_THAT(pin->received, testing::IsEmpty());
  EXPECT_EQ(sample.RefCount(), 0);
}

TEST_F(InputPinTest, AcceptedTypeChangeLeavesTheConnectionTypeAndLeaksNothing) {
  FakePin upstream(PINDIR_OUTPUT);
  holder->SetState(State_Stopped);
  MediaTypeValue connection;
  FillMediaType(&connection, kPcm);
  ASSERT_EQ(pin->ReceiveConnection(&upstream, &connection), S_OK);
  holder->SetState(State_Paused);

  MediaTypeValue changed;
  FillMediaType(&changed, {MEDIATYPE_Audio, MEDIASUBTYPE_WAVE, FORMAT_WaveFormatEx,
                           std::vector<BYTE>(18, 9)});
  const LONG blocks = StandinTestLiveTaskBlocks();
  for (bool sample2 : {false, false, true, false}) {
    FakeSample sample;
    sample.offersSample2 = sample2;
    sample.CarryType(changed);
    ASSERT_EQ(pin->Receive(&sample), S_OK);
    EXPECT_TRUE(pin->received.back().dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_TRUE(changed.Equals(*pin->SampleProps().pMediaType));
  }
  // Only the last sample's record (a record and its format block) is still held for the
  // filter; a stream of type changes does not pile them up.
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 2);
  FakeSample plain;
  ASSERT_EQ(pin->Receive(&plain), S_OK);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);

  AM_MEDIA_TYPE reported;
  ASSERT_EQ(pin->ConnectionMediaType(&reported), S_OK);
  EXPECT_TRUE(connection.Equals(reported));
  ClearMediaTypeRecord(&reported);
  holder->SetState(State_Stopped);
  EXPECT_EQ(pin->Disconnect(), S_OK);
}

TEST_F(InputPinTest, TypeChangeOfASampleIsThePinsOwnCopyUntilTheNextSample) {
  SamplePool pool(1, 16);
  MediaTypeValue changed;
  FillMediaType(&changed, kPcm);
  const LONG blocks = StandinTestLiveTaskBlocks();
  {
    ComPtr<IMediaSample> sample = pool.Make({1, 2});
    ComPtr<IMediaSample2> properties;
    ASSERT_EQ(QueryInto(sample.get(), IID_IMediaSample2, properties), S_OK);
    ASSERT_EQ(properties->SetMediaType(&changed), S_OK);  // the sample's own record and block
    ASSERT_EQ(pin->Receive(sample.get()), S_OK);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 4);  // and the pin's
  }
  // The sample went back to its pool, which gave its type back; what the pin holds for the
  // filter is still the type the sample carried (AddressSanitizer checks the reads).
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 2);
  ASSERT_NE(pin->SampleProps().pMediaType, nullptr);
  EXPECT_TRUE(changed.Equals(*pin->SampleProps().pMediaType));
  FakeSample plain;
  ASSERT_EQ(pin->Receive(&plain), S_OK);
  EXPECT_EQ(pin->SampleProps().pMediaType, nullptr);
  EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks);
}

TEST_F(InputPinTest, TypeChangeThatCannotBeReadIsRefusedWithTheFailure) {
  struct Case {
    const char* what;
    bool sample2;
    LONG failingAllocation;
  };
  const Case cases[] = {
      {"through IMediaSample: the record GetMediaType hands out", false, 1},
      {"through IMediaSample: its format block", false, 2},
      {"through IMediaSample2: the pin's copy of the record", true, 1},
      {"through IMediaSample2: the copy's format block", true, 2},
  };
  MediaTypeValue changed;
  FillMediaType(&changed, kPcm);
  for (const Case& c : cases) {
    FakeSample sample;
    sample.offersSample2 = c.sample2;
    sample.CarryType(changed);
    pin->received.clear();
    const LONG blocks = StandinTestLiveTaskBlocks();
    StandinTestFailTaskAllocation(c.failingAllocation);
    // Not passed on as a sample without a type change: the filter would read it with the old
    // type.
    EXPECT_EQ(pin->Receive(&sample), E_OUTOFMEMORY) << c.what;
    EXPECT_THAT(pin->received, testing::IsEmpty()) << c.what;
    EXPECT_EQ(pin->SampleProps().pMediaType, nullptr) << c.what;
    EXPECT_FALSE(pin->RuntimeError()) << c.what;  // nothing was refused: it could not be read
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks) << c.what;
    EXPECT_EQ(sample.RefCount(), 0) << c.what;
  }
  EXPECT_EQ(pin->endOfStreams, 0);
  EXPECT_THAT(graph.events, testing::IsEmpty());
}

// What a Stop or a flush on another thread does while the streaming thread is still checking a
// sample's type change (the pin's type check is where the other thread gets in).
TEST_F(InputPinTest, RefusalOfASampleCheckedAcrossAStopOrFlushDoesNotOutliveIt) {
  struct Case {
    const char* what;
    std::function<void(TestInputPin*)> meanwhile;
  };
  const Case cases[] = {
      {"the filter's Stop deactivates the pin", [](TestInputPin* p) { p->Deactivate(); }},
      {"a flush begins and ends",
       [](TestInputPin* p) {
         p->BeginFlush();
         p->EndFlush();
       }},
  };
  MediaTypeValue changed;
  FillMediaType(&changed, kPcm);
  for (const Case& c : cases) {
    pin->answers.checkType = [this, &c](const AM_MEDIA_TYPE&) {
      c.meanwhile(pin);
      return E_FAIL;
    };
    FakeSample changing;
    changing.CarryType(changed);
    // The sample itself is refused; the stream it belonged to has ended, so the refusal stops
    // nothing that comes after: no error kept, no end of stream, nothing told to the graph.
    EXPECT_EQ(pin->Receive(&changing), VFW_E_INVALIDMEDIATYPE) << c.what;
    EXPECT_FALSE(pin->RuntimeError()) << c.what;
    EXPECT_EQ(pin->endOfStreams, 0) << c.what;
    EXPECT_THAT(graph.events, testing::IsEmpty()) << c.what;
    pin->answers.checkType = [](const AM_MEDIA_TYPE&) { return S_OK; };
    FakeSample plain;
    EXPECT_EQ(pin->Receive(&plain), S_OK) << c.what;
  }
}

TEST_F(InputPinTest, RefusedTypeChangeStopsTheStreamUntilFlushOrStop) {
  pin->answers.checkType = [](const AM_MEDIA_TYPE&) { return E_FAIL; };
  FakeSample changing;
  changing.offersSample2 = false;
  MediaTypeValue changed;
  FillMediaType(&changed, kPcm);
  changing.CarryType(changed);

  EXPECT_EQ(pin->Receive(&changing), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(pin->endOfStreams, 1);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph.events[0].param2, 0);

  FakeSample plain;
  EXPECT_EQ(pin->Receive(&plain), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(pin->EndFlush(), S_OK);
  EXPECT_EQ(pin->Receive(&plain), S_OK);

  // A type change flagged without a type cannot be checked: refused the same way, even by a
  // pin that would accept any type.
  pin->answers.checkType = [](const AM_MEDIA_TYPE&) { return S_OK; };
  EXPECT_EQ(pin->Receive(&changing), S_OK);
  FakeSample flaggedOnly;
  flaggedOnly.flagsTypeChangeWithoutType = true;
  EXPECT_EQ(pin->Receive(&flaggedOnly), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(pin->Deactivate(), VFW_E_NO_ALLOCATOR);  // clears the error all the same
  EXPECT_FALSE(pin->RuntimeError());
}

TEST_F(InputPinTest, ReceiveMultipleStopsAtTheFirstRefusal) {
  FakeSample samples[3];
  IMediaSample* array[3] = {&samples[0], &samples[1], &samples[2]};
  LONG processed = 99;
  EXPECT_EQ(pin->ReceiveMultiple(array, 0, &processed), S_OK);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(pin->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  EXPECT_EQ(pin->ReceiveMultiple(array, 3, nullptr), E_POINTER);
  EXPECT_THAT(pin->received, testing::IsEmpty());

  // The second sample is refused (its properties cannot be read): the third is not offered.
  samples[1].getPropertiesResult = E_ABORT;
  EXPECT_EQ(pin->ReceiveMultiple(array, 3, &processed), E_ABORT);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(pin->received.size(), 1u);
  EXPECT_THAT(pin->offered, testing::ElementsAre(&samples[0], &samples[1]));

  // The second is refused with S_FALSE (a flush began after the first): that too ends the call.
  samples[1].getPropertiesResult = S_OK;
  pin->offered.clear();
  pin->received.clear();
  pin->afterLetThrough = [this] { pin->BeginFlush(); };
  EXPECT_EQ(pin->ReceiveMultiple(array, 3, &processed), S_FALSE);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(pin->received.size(), 1u);
  EXPECT_THAT(pin->offered, testing::ElementsAre(&samples[0], &samples[1]));
}

TEST_F(InputPinTest, AllocatorOnRequestAndAsAnnounced) {
  IMemAllocator* first = nullptr;
  IMemAllocator* second = nullptr;
  EXPECT_EQ(pin->GetAllocator(nullptr), E_POINTER);
  ASSERT_EQ(pin->GetAllocator(&first), S_OK);
  ASSERT_EQ(pin->GetAllocator(&second), S_OK);
  EXPECT_EQ(first, second);
  // The pin's reference and one for each call: the releases take the count back to the pin's.
  EXPECT_EQ(first->Release(), 2u);
  EXPECT_EQ(second->Release(), 1u);

  FakeAllocator announced;
  EXPECT_EQ(pin->NotifyAllocator(nullptr, FALSE), E_POINTER);
  EXPECT_EQ(pin->NotifyAllocator(&announced, TRUE), S_OK);
  EXPECT_EQ(announced.RefCount(), 1);
  EXPECT_EQ(pin->NotifyAllocator(&announced, FALSE), S_OK);  // the same one again
  EXPECT_EQ(announced.RefCount(), 1);
  EXPECT_EQ(pin->NotifyAllocator(nullptr, FALSE), E_POINTER);
  EXPECT_EQ(pin->Allocator(), &announced);
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(pin->GetAllocatorRequirements(&props), E_NOTIMPL);

  // Deactivate decommits and clears flushing; ReleasePeer (under the filter lock, as a
  // disconnection runs it) gives the allocator back.
  pin->SetFlushing();
  EXPECT_EQ(pin->Deactivate(), S_OK);
  EXPECT_FALSE(pin->IsFlushing());
  ScopedLock hold(pin->FilterLock());
  announced.decommitResult = E_FAIL;
  EXPECT_EQ(pin->ReleasePeer(), E_FAIL);
  EXPECT_EQ(announced.RefCount(), 1);
  announced.decommitResult = S_OK;
  EXPECT_EQ(pin->ReleasePeer(), S_OK);
  EXPECT_EQ(announced.RefCount(), 0);
  EXPECT_THAT(announced.calls, testing::ElementsAre("Decommit", "Decommit", "Decommit"));
}

TEST_F(InputPinTest, DefaultAllocatorThatCannotBeMade) {
  StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_OUTOFMEMORY);
  IMemAllocator* allocator = nullptr;
  EXPECT_EQ(pin->GetAllocator(&allocator), E_OUTOFMEMORY);
  EXPECT_EQ(pin->Allocator(), nullptr);
}

TEST_F(InputPinTest, DeactivateWithoutAllocatorKeepsFlushing) {
  pin->SetFlushing();
  pin->SetRuntimeError();
  EXPECT_EQ(pin->Deactivate(), VFW_E_NO_ALLOCATOR);
  EXPECT_TRUE(pin->IsFlushing());
  EXPECT_FALSE(pin->RuntimeError());
}

TEST_F(InputPinTest, ReceiveCanBlockAsksTheConnectedOutputs) {
  TestPin* output = holder->AddTestPin(u"out", PINDIR_OUTPUT);
  EXPECT_EQ(pin->ReceiveCanBlock(), S_OK);  // no connected output: may block

  FakePin downstream(PINDIR_INPUT);
  output->Plug(&downstream);
  struct Case {
    bool offersMemInputPin;
    HRESULT answer;
    HRESULT result;
  };
  for (const Case& c : {Case{true, S_FALSE, S_FALSE}, Case{true, S_OK, S_OK},
                        Case{false, S_FALSE, S_OK}}) {
    downstream.offersMemInputPin = c.offersMemInputPin;
    downstream.receiveCanBlockResult = c.answer;
    EXPECT_EQ(pin->ReceiveCanBlock(), c.result);
  }
  output->Plug(nullptr);
  EXPECT_EQ(downstream.RefCount(), 0);
}

TEST_F(InputPinTest, QualityGoesToTheSinkOrUpstream) {
  Quality message{Flood, 800, 10, 20};
  EXPECT_EQ(pin->Notify(nullptr, message), E_POINTER);
  EXPECT_EQ(pin->Notify(holder->BaseFilter(), message), S_OK);  // dropped

  EXPECT_EQ(pin->PassQualityUpstream(message), VFW_E_NOT_FOUND);
  FakePin upstream(PINDIR_OUTPUT);
  FakePin sink(PINDIR_OUTPUT);
  upstream.qualityResult = S_FALSE;
  pin->Plug(&upstream);
  EXPECT_EQ(pin->PassQualityUpstream(message), S_FALSE);
  ASSERT_EQ(upstream.qualityMessages.size(), 1u);
  EXPECT_EQ(upstream.qualityMessages[0].Proportion, 800);
  EXPECT_EQ(upstream.qualitySender, holder->BaseFilter());

  EXPECT_EQ(pin->SetSink(&sink), S_OK);
  EXPECT_EQ(pin->PassQualityUpstream(message), S_OK);
  EXPECT_EQ(sink.qualityMessages.size(), 1u);
  EXPECT_EQ(upstream.qualityMessages.size(), 1u);  // the sink alone, though connected
  pin->SetSink(nullptr);

  upstream.offersQualityControl = false;
  EXPECT_EQ(pin->PassQualityUpstream(message), VFW_E_NOT_FOUND);
  pin->Plug(nullptr);
  EXPECT_EQ(upstream.RefCount(), 0);
  EXPECT_EQ(sink.RefCount(), 0);
}

// The application's thread sets the sink while the streaming thread passes a message on: the
// sink is read without the filter lock, so it must be safe to read (ThreadSanitizer watches).
TEST_F(InputPinTest, SinkMayBeSetWhileAMessagePasses) {
  FakePin sink(PINDIR_OUTPUT);
  Quality message{Famine, 900, 0, 0};
  HRESULT passed = E_FAIL;
  std::thread application([&] { pin->SetSink(&sink); });
  std::thread streaming([&] { passed = pin->PassQualityUpstream(message); });
  application.join();
  streaming.join();
  // Whichever came first: the sink got the message, or there was none yet and no upstream pin.
  EXPECT_EQ(passed, sink.qualityMessages.empty() ? VFW_E_NOT_FOUND : S_OK);
  pin->SetSink(nullptr);
}

}  // namespace
