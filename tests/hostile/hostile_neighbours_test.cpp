// The wrapper between neighbours that break the rules: an upstream filter that breaks the
// sample contract, and downstream filters that block, refuse, fail, keep their samples past
// Stop or call back into the wrapper from inside Receive. The wrapper answers each with a code
// and loses or corrupts nothing it accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/support/fake_sample.h"
#include "tests/support/fake_seeking.h"
#include "tests/support/hostile_neighbours.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Swapped16(Bytes bytes) {
  for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// The upstream filter breaks the sample contract.
class BrokenUpstream : public WrapperTest {
 protected:
  BrokenUpstream() { ConnectAndPause(16); }
};

// A table of samples that lie about themselves, each answered with a code and never read or
// written beyond what it really holds.
TEST_F(BrokenUpstream, SamplesThatLieAboutThemselvesAreAnsweredWithoutHarm) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<LONG> actualLength;
    bool nullPointer;
    HRESULT result;
    Bytes delivered;  // what reaches the downstream pin
  };
  const Case cases[] = {
      // Only the bytes the buffer holds are converted.
      {.what = "an actual length beyond its size",
       .data = {1, 2, 3, 4},
       .actualLength = 4096,
       .nullPointer = false,
       .result = S_OK,
       .delivered = {2, 1, 4, 3}},
      {.what = "a negative actual length",
       .data = {1, 2, 3, 4},
       .actualLength = -8,
       .nullPointer = false,
       .result = S_OK,
       .delivered = {}},
      // GetPointer says yes and hands out nothing: refused, as a sample without data.
      {.what = "a null pointer with success",
       .data = {1, 2, 3, 4},
       .actualLength = {},
       .nullPointer = true,
       .result = S_FALSE,
       .delivered = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSample sample;
    sample.data = c.data;
    sample.actualLength = c.actualLength;
    sample.nullPointer = c.nullPointer;
    const std::size_t before = downstream.delivered.size();
    EXPECT_EQ(Deliver(&sample), c.result);
    if (c.delivered.empty()) {
      EXPECT_EQ(downstream.delivered.size(), before);
    } else {
      ASSERT_EQ(downstream.delivered.size(), before + 1);
      EXPECT_EQ(downstream.delivered.back().data, c.delivered);
    }
    EXPECT_EQ(sample.data, c.data) << "the input is only read";
  }
  // And the stream goes on as before.
  ComPtr<IMediaSample> next = samples.Make(Bytes{5, 6});
  EXPECT_EQ(Deliver(next.get()), S_OK);
  EXPECT_EQ(downstream.delivered.back().data, (Bytes{6, 5}));
}

// Times that go backwards are the upstream filter's business: each output carries the times
// of its own input, in the order they came.
TEST_F(BrokenUpstream, TimesThatGoBackwardsArePassedOnAsTheyCame) {
  const REFERENCE_TIME starts[] = {50'000, 30'000, 30'000, 10'000, -5'000};
  for (REFERENCE_TIME start : starts) {
    ComPtr<IMediaSample> sample = samples.Make(Bytes{1, 2}, SamplePool::Times{start, start + 10});
    EXPECT_EQ(Deliver(sample.get()), S_OK) << start;
  }
  ASSERT_EQ(downstream.delivered.size(), std::size(starts));
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    EXPECT_EQ(downstream.delivered[i].start, starts[i]) << i;
    EXPECT_EQ(downstream.delivered[i].stop, starts[i] + 10) << i;
    EXPECT_EQ(downstream.delivered[i].data, (Bytes{2, 1})) << i;
  }
}

// A type change with every sample, on both sample kinds: each sample is converted at the
// depth it announces.
TEST_F(BrokenUpstream, ATypeChangeWithEverySampleConvertsEachAtItsOwnDepth) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Change {
    WORD bits;
    bool sample2;  // announced through IMediaSample2, or through IMediaSample alone
    Bytes expected;
  };
  const Change changes[] = {
      {24, true, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {16, false, Swapped16(data)},
      {32, true, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
      {24, false, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {16, true, Swapped16(data)},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Change& change : changes) {
      SCOPED_TRACE(testing::Message() << change.bits << " bits, round " << round);
      MediaTypeValue type;
      PcmSpec{.bits = change.bits}.Into(&type);
      FakeSample sample;
      sample.data = data;
      sample.offersSample2 = change.sample2;
      sample.CarryType(type);
      const std::size_t before = downstream.delivered.size();
      EXPECT_EQ(Deliver(&sample), S_OK);
      ASSERT_EQ(downstream.delivered.size(), before + 1);
      EXPECT_EQ(downstream.delivered.back().data, change.expected);
    }
  }
}

TEST_F(BrokenUpstream, SamplesAfterEndOfStreamAreRefusedAndNothingReachesDownstream) {
  ASSERT_EQ(input->EndOfStream(), S_OK);
  for (int i = 0; i < 3; ++i) {
    ComPtr<IMediaSample> late = samples.Make(Bytes{1, 2, 3, 4});
    EXPECT_EQ(Deliver(late.get()), S_FALSE) << i;
  }
  EXPECT_TRUE(downstream.delivered.empty());
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 1);
}

// Receive from two threads at once: the receive lock serialises them; every sample arrives
// once, whole, and each thread's samples in its own order.
TEST_F(BrokenUpstream, ReceiveFromTwoThreadsAtOnceDeliversEverySampleOnceAndWhole) {
  constexpr int kPerThread = 500;
  std::atomic<int> refused{0};
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto sender = [&](BYTE thread) {
    SamplePool pool(2, 8);
    start.wait();
    for (int i = 0; i < kPerThread; ++i) {
      const Bytes tag{thread, static_cast<BYTE>(i & 0xFF), static_cast<BYTE>(i >> 8), 0xEE};
      ComPtr<IMediaSample> sample = pool.Make(tag);
      if (Deliver(sample.get()) != S_OK) ++refused;
    }
  };
  std::thread first(sender, BYTE{1});
  std::thread second(sender, BYTE{2});
  go.set_value();
  first.join();
  second.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(downstream.delivered.size(), 2u * kPerThread);
  int next[3] = {0, 0, 0};
  for (const DeliveredSample& out : downstream.delivered) {
    ASSERT_EQ(out.data.size(), 4u);
    const Bytes tag = Swapped16(out.data);
    ASSERT_TRUE(tag[0] == 1 || tag[0] == 2);
    EXPECT_EQ(tag[3], 0xEE);
    EXPECT_EQ(tag[1] | (tag[2] << 8), next[tag[0]]++) << "thread " << int(tag[0]);
  }
  EXPECT_EQ(next[1], kPerThread);
  EXPECT_EQ(next[2], kPerThread);
}

// Downstream filters that misbehave.
class BadDownstream : public WrapperTest {};

// A refusal or a failure downstream is not reported upstream, as the wrapper's design has it:
// the upstream filter sees S_OK and goes on sending. What was delivered was whole.
TEST_F(BadDownstream, RefusalsAndFailuresDownstreamAreNotReportedUpstream) {
  const HRESULT answers[] = {S_FALSE, E_FAIL, VFW_E_WRONG_STATE, E_OUTOFMEMORY};
  ConnectAndPause(16);
  for (HRESULT answer : answers) {
    downstream.receiveResult = answer;
    ComPtr<IMediaSample> sample = samples.Make(Bytes{1, 2, 3, 4});
    EXPECT_EQ(Deliver(sample.get()), S_OK) << std::hex << answer;
    EXPECT_EQ(downstream.delivered.back().data, (Bytes{2, 1, 4, 3}));
  }
  EXPECT_EQ(downstream.delivered.size(), std::size(answers));
}

// A downstream Receive that blocks holds the streaming thread (and with it the receive lock);
// a flush from another thread does not wait for it, the blocked sample is finished when the
// downstream filter lets go, and the samples that come during the flush are refused.
TEST_F(BadDownstream, ABlockedReceiveDoesNotHoldUpAFlushFromAnotherThread) {
  ReceiveGate gate;
  downstream.onReceive = gate.Blocking();
  ConnectAndPause(16);
  HRESULT firstResult = E_ABORT;
  std::thread streaming([&] {
    ComPtr<IMediaSample> sample = samples.Make(Bytes{1, 2, 3, 4});
    firstResult = Deliver(sample.get());
  });
  ASSERT_TRUE(gate.WaitForEntries(1));
  EXPECT_EQ(input->BeginFlush(), S_OK);  // the filter lock only: not held by the stream
  EXPECT_EQ(downstream.CallCount("BeginFlush"), 1);
  gate.Open();
  streaming.join();
  EXPECT_EQ(firstResult, S_OK);
  ComPtr<IMediaSample> during = samples.Make(Bytes{5, 6});
  EXPECT_EQ(Deliver(during.get()), S_FALSE);
  EXPECT_EQ(input->EndFlush(), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, (Bytes{2, 1, 4, 3}));
}

// A downstream filter that keeps its samples past Stop and releases them later from another
// thread: the output allocator outlives the Stop until the last one comes back, nothing leaks,
// and the filter streams again after the next Pause.
TEST_F(BadDownstream, SamplesHeldPastStopAndReleasedFromAnotherThreadLeakNothing) {
  SampleHoarder hoarder;
  downstream.onReceive = hoarder.Keeping();
  ConnectAndPause(16);
  ComPtr<IMediaSample> first = samples.Make(Bytes{1, 2, 3, 4});
  EXPECT_EQ(Deliver(first.get()), S_OK);
  ASSERT_EQ(hoarder.Held(), 1u);
  // The one output buffer is out: a second sample cannot be converted. The wrapper's Stop
  // decommits the output allocator all the same.
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, (Bytes{2, 1, 4, 3}));
  // The pool goes when this last sample comes back.
  hoarder.ReleaseFromAnotherThread();
  downstream.onReceive = nullptr;
  ASSERT_EQ(filter->Pause(), S_OK);
  ComPtr<IMediaSample> again = samples.Make(Bytes{7, 8});
  EXPECT_EQ(Deliver(again.get()), S_OK);
  EXPECT_EQ(downstream.delivered.back().data, (Bytes{8, 7}));
}

// A downstream filter that calls back into the wrapper from inside its Receive, under the
// wrapper's receive lock: seeking through the output pin (the pass-through object reaches the
// upstream pin) and the pins. None of it takes the filter lock, which a thread holding the
// receive lock must never wait for. (IPin::ConnectionMediaType does take it, as the pin core
// has it: a downstream filter that asks for the connection's type from inside Receive while
// a Stop waits for the receive lock would deadlock with it.)
TEST_F(BadDownstream, CallsBackIntoTheWrapperFromInsideReceive) {
  FakeSeeking seeking;
  seeking.current = 1234;
  upstream.seeking = &seeking;
  HRESULT asked[4] = {E_ABORT, E_ABORT, E_ABORT, E_ABORT};
  LONGLONG position = -1;
  downstream.onReceive = [&](IMediaSample*) {
    ComPtr<IMediaSeeking> outputSeeking;
    asked[0] = QueryInto(output->PinInterface(), IID_IMediaSeeking, outputSeeking);
    if (outputSeeking) asked[1] = outputSeeking->GetCurrentPosition(&position);
    ComPtr<IPin> found;
    asked[2] = filter->FindPin(u"In", found.put());
    PIN_INFO info{};
    asked[3] = output->PinInterface()->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return S_OK;
  };
  ConnectAndPause(16);
  std::future<HRESULT> delivered = std::async(std::launch::async, [&] {
    ComPtr<IMediaSample> sample = samples.Make(Bytes{1, 2});
    return Deliver(sample.get());
  });
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "a call back from inside Receive waited for the stream";
  EXPECT_EQ(delivered.get(), S_OK);
  for (HRESULT hr : asked) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(position, 1234);
  EXPECT_EQ(downstream.delivered.back().data, (Bytes{2, 1}));
  downstream.onReceive = nullptr;
  upstream.seeking = nullptr;
}

}  // namespace
