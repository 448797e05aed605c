#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/support/fake_objects.h"
#include "tests/support/real_samples.h"
#include "tests/support/record_printing.h"

namespace {

using testing::ElementsAre;

// Complete (major and format type set), so that a connection makes exactly one attempt.
const TypeSpec kStream{MEDIATYPE_Stream, GUID_NULL, FORMAT_WaveFormatEx, {}};


// Allocator negotiation: what the downstream pin states, offers and accepts, against the
// allocator chosen, the calls made and the result.
struct NegotiationCase {
  const char* what;
  HRESULT requirementsResult;
  ALLOCATOR_PROPERTIES requirements;
  bool offersAllocator;
  HRESULT sizeTheirs;    // SizeBuffers' answer for the downstream pin's allocator
  HRESULT acceptTheirs;  // NotifyAllocator's answer for it
  HRESULT sizeOwn;
  HRESULT acceptOwn;
  HRESULT result;
  enum { kTheirs, kOwn, kNone } chosen;
  std::vector<std::string> downstreamCalls;  // after QueryDirection and ReceiveConnection
  std::vector<ALLOCATOR_PROPERTIES> sizeRequests;
};

void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.what; }

class AllocatorNegotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(AllocatorNegotiation, ChoosesAnAllocator) {
  const NegotiationCase& c = GetParam();
  FakeAllocator theirs;
  FakePin downstream(PINDIR_INPUT);
  {
    FilterHolder holder;
    auto* pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
    downstream.requirementsResult = c.requirementsResult;
    downstream.requirements = c.requirements;
    if (c.offersAllocator) downstream.allocatorToOffer.assign(&theirs);
    downstream.notifyAllocatorAnswer = [&](IMemAllocator* offered) {
      return offered == &theirs ? c.acceptTheirs : c.acceptOwn;
    };
    pin->sizeBuffers = [&](IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) {
      // What the first try writes into the record goes on to the second.
      request->cbBuffer += 100;
      return candidate == &theirs ? c.sizeTheirs : c.sizeOwn;
    };

    MediaTypeValue type;
    FillMediaType(&type, kStream);
    EXPECT_EQ(pin->Connect(&downstream, &type), c.result);
    std::vector<std::string> expected = {"QueryDirection", "ReceiveConnection"};
    expected.insert(expected.end(), c.downstreamCalls.begin(), c.downstreamCalls.end());
    if (FAILED(c.result)) expected.push_back("Disconnect");
    EXPECT_EQ(downstream.calls, expected);
    EXPECT_EQ(pin->sizeRequests, c.sizeRequests);
    switch (c.chosen) {
      case NegotiationCase::kTheirs:
        EXPECT_EQ(pin->Allocator(), &theirs);
        EXPECT_EQ(downstream.notifiedAllocator.get(), &theirs);
        EXPECT_EQ(pin->ownAllocatorsMade, 0);
        break;
      case NegotiationCase::kOwn:
        ASSERT_NE(pin->Allocator(), nullptr);
        EXPECT_NE(pin->Allocator(), &theirs);
        EXPECT_EQ(downstream.notifiedAllocator.get(), pin->Allocator());
        EXPECT_EQ(downstream.notifiedReadOnly, FALSE);
        break;
      case NegotiationCase::kNone:
        EXPECT_EQ(pin->Allocator(), nullptr);
        EXPECT_EQ(pin->DownstreamInput(), nullptr);
        break;
    }
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
    }
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    downstream.allocatorToOffer.reset();
  }
  EXPECT_EQ(theirs.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
}

const HRESULT kRefused = VFW_E_BADALIGN;
const std::vector<std::string> kBothTries = {"GetAllocatorRequirements", "GetAllocator",
                                             "NotifyAllocator"};

INSTANTIATE_TEST_SUITE_P(
    Table, AllocatorNegotiation,
    testing::Values(
        NegotiationCase{"the downstream allocator, sized and accepted", S_OK, {2, 4096, 16, 8},
                        true, S_OK, S_OK, S_OK, S_OK, S_OK, NegotiationCase::kTheirs,
                        kBothTries, {{2, 4096, 16, 8}}},
        NegotiationCase{"no requirements stated: zeros with alignment 1; no allocator offered",
                        E_NOTIMPL, {7, 7, 7, 7}, false, S_OK, S_OK, S_OK, S_OK, S_OK,
                        NegotiationCase::kOwn, kBothTries, {{0, 0, 1, 0}}},
        NegotiationCase{"an alignment of 0 becomes 1", S_OK, {3, 512, 0, 4}, false, S_OK, S_OK,
                        S_OK, S_OK, S_OK, NegotiationCase::kOwn, kBothTries, {{3, 512, 1, 4}}},
        NegotiationCase{"a downstream allocator it refuses itself: the own one is offered", S_OK,
                        {1, 100, 1, 0}, true, S_OK, kRefused, S_OK, S_OK, S_OK,
                        NegotiationCase::kOwn,
                        {"GetAllocatorRequirements", "GetAllocator", "NotifyAllocator",
                         "NotifyAllocator"},
                        {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{"a downstream allocator that cannot be sized", S_OK, {1, 100, 1, 0}, true,
                        kRefused, S_OK, S_OK, S_OK, S_OK, NegotiationCase::kOwn, kBothTries,
                        {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{"sizing fails in both tries: the second failure is the result", S_OK,
                        {1, 100, 1, 0}, true, kRefused, S_OK, E_OUTOFMEMORY, S_OK,
                        E_OUTOFMEMORY, NegotiationCase::kNone,
                        {"GetAllocatorRequirements", "GetAllocator"},
                        {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{"the own allocator refused too", S_OK, {1, 100, 1, 0}, false, S_OK, S_OK,
                        S_OK, VFW_E_NO_ALLOCATOR, VFW_E_NO_ALLOCATOR, NegotiationCase::kNone,
                        kBothTries, {{1, 100, 1, 0}}}),
    [](const testing::TestParamInfo<NegotiationCase>& info) {
      return std::to_string(info.index);
    });

TEST(OutputPin, OwnAllocatorThatCannotBeMade) {
  FakePin downstream(PINDIR_INPUT);
  {
    FilterHolder holder;
    auto* pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
    StandinTestFailCreateInstance(CLSID_MemoryAllocator, E_OUTOFMEMORY);
    MediaTypeValue type;
    FillMediaType(&type, kStream);
    EXPECT_EQ(pin->Connect(&downstream, &type), E_OUTOFMEMORY);
    EXPECT_EQ(pin->sizeRequests.size(), 0u);
  }
  downstream.connectedTo.reset();
  EXPECT_EQ(downstream.RefCount(), 0);
}

TEST(OutputPin, PeerMustTakeSamples) {
  FakePin sameDirection(PINDIR_OUTPUT);
  FakePin noSamples(PINDIR_INPUT);
  noSamples.offersMemInputPin = false;
  FilterHolder holder;
  auto* pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
  EXPECT_EQ(pin->CheckPeer(&sameDirection), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(sameDirection.memInputPinQueries, 0);
  EXPECT_EQ(pin->CheckPeer(&noSamples), E_NOINTERFACE);
  EXPECT_EQ(noSamples.memInputPinQueries, 1);
  EXPECT_EQ(pin->DownstreamInput(), nullptr);
  ScopedLock hold(pin->FilterLock());
  EXPECT_EQ(pin->ReleasePeer(), S_OK);
}

// A connected output pin on its own allocator, which a test can swap for a fake one.
class ConnectedOutput : public testing::Test {
 protected:
  ConnectedOutput() {
    pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
    pin->sizeBuffers = [](IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) {
      request->cBuffers = 1;
      request->cbBuffer = 64;
      ALLOCATOR_PROPERTIES granted{};
      return candidate->SetProperties(request, &granted);
    };
    downstream.allocatorToOffer.assign(&fakeAllocator);
    MediaTypeValue type;
    FillMediaType(&type, kStream);
    EXPECT_EQ(pin->Connect(&downstream, &type), S_OK);
  }
  ~ConnectedOutput() override {
    holder->SetState(State_Stopped);
    fakeAllocator.decommitResult = S_OK;
    pin->Disconnect();
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    downstream.allocatorToOffer.reset();
  }

  FakeAllocator fakeAllocator;
  FakePin downstream{PINDIR_INPUT};
  FilterHolder holder;
  TestOutputPin* pin;
};

TEST_F(ConnectedOutput, CommitsWhenActiveAndStaysConnectedWhenDecommitFails) {
  ASSERT_EQ(pin->Allocator(), &fakeAllocator);
  EXPECT_EQ(pin->Activate(), S_OK);
  pin->SetRuntimeError();
  fakeAllocator.decommitResult = VFW_E_TIMEOUT;
  EXPECT_EQ(pin->Deactivate(), VFW_E_TIMEOUT);
  EXPECT_FALSE(pin->RuntimeError());

  const LONG allocatorRefs = fakeAllocator.RefCount();
  const LONG downstreamRefs = downstream.RefCount();
  EXPECT_EQ(pin->Disconnect(), VFW_E_TIMEOUT);
  EXPECT_TRUE(pin->IsConnected());
  EXPECT_EQ(fakeAllocator.RefCount(), allocatorRefs);
  EXPECT_EQ(downstream.RefCount(), downstreamRefs);
  EXPECT_EQ(pin->DownstreamInput(), static_cast<IMemInputPin*>(&downstream));
}

TEST_F(ConnectedOutput, StreamEventsGoDownstreamOnly) {
  downstream.endOfStreamResult = S_FALSE;
  downstream.endFlushResult = E_UNEXPECTED;
  EXPECT_EQ(pin->SendEndOfStream(), S_FALSE);
  EXPECT_EQ(pin->SendBeginFlush(), S_OK);
  EXPECT_EQ(pin->SendEndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->SendNewSegment(1, 2, 1.5), S_OK);
  EXPECT_EQ(downstream.segmentStop, 2);
  EXPECT_EQ(downstream.segmentRate, 1.5);

  downstream.calls.clear();
  EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->NewSegment(3, 4, 2.0), S_OK);
  EXPECT_THAT(downstream.calls, testing::IsEmpty());
}

TEST_F(ConnectedOutput, BuffersComeFromTheAllocatorAndGoDownstream) {
  IMediaSample* untouched = reinterpret_cast<IMediaSample*>(&fakeAllocator);
  EXPECT_EQ(pin->AcquireBuffer(&untouched, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(fakeAllocator.bufferStart, nullptr);
  EXPECT_EQ(fakeAllocator.bufferStop, nullptr);
  EXPECT_EQ(fakeAllocator.bufferFlags, 0u);

  SamplePool pool(1, 16);
  ComPtr<IMediaSample> sample = pool.Make({1, 2});
  downstream.receiveResult = S_FALSE;
  EXPECT_EQ(pin->Send(sample.get()), S_FALSE);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].identity, sample.get());
}

TEST(OutputPin, UnconnectedPinHasNothingToUse) {
  FilterHolder holder;
  auto* pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
  IMediaSample* untouched = reinterpret_cast<IMediaSample*>(&holder);
  EXPECT_EQ(pin->AcquireBuffer(&untouched, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(untouched, reinterpret_cast<IMediaSample*>(&holder));

  SamplePool pool(1, 16);
  ComPtr<IMediaSample> sample = pool.Make({1, 2});
  sample->AddRef();
  const ULONG before = sample->Release();
  EXPECT_EQ(pin->Send(sample.get()), VFW_E_NOT_CONNECTED);
  sample->AddRef();
  EXPECT_EQ(sample->Release(), before);

  EXPECT_EQ(pin->Activate(), VFW_E_NO_ALLOCATOR);
  pin->SetRuntimeError();
  EXPECT_EQ(pin->Deactivate(), VFW_E_NO_ALLOCATOR);
  EXPECT_FALSE(pin->RuntimeError());
  for (HRESULT hr : {pin->SendEndOfStream(), pin->SendBeginFlush(), pin->SendEndFlush(),
                     pin->SendNewSegment(0, 1, 1.0)}) {
    EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);
  }
}

}  // namespace
