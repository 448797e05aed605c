/*
 * Connects a test output pin to a fake input pin and checks which allocator the two settle on,
 * what the peer gets to see and what stays referenced afterwards. The hooks and preset answers on
 * both sides steer a connection, and the calls and size requests they record are compared with the
 * expected ones. A table covers the negotiation; a fixture that starts out connected covers
 * activation, stream events and samples; single tests cover a pin that has no peer. The fakes hold
 * references back to the pin, so a test drops these by hand before the filter goes and reference
 * counts are compared.
 */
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

// Differs from the failure codes that rows give the pin's own allocator, so a row's result shows
// which of the two tries it came from.
const HRESULT kRefused = VFW_E_BADALIGN;
using Calls = std::vector<std::string>;
// One NotifyAllocator is expected here because a try that ends at GetAllocator or at sizing does
// not reach that call. Rows where both allocators are offered, or neither, state their own list.
const Calls kBothTries = {"GetAllocatorRequirements", "GetAllocator", "NotifyAllocator"};

// Allocator negotiation: what the downstream pin states, offers and accepts, against the
// allocator chosen, the calls made and the result. A row states what differs from a downstream
// pin that states its requirements, offers no allocator and accepts the pin's own.
struct NegotiationCase {
  const char* what;
  HRESULT requirementsResult = S_OK;
  // The order is buffer count, buffer size, alignment, prefix. The values count only if
  // requirementsResult is a success.
  ALLOCATOR_PROPERTIES requirements{};
  bool offersAllocator = false;
  HRESULT sizeTheirs = S_OK;    // SizeBuffers' answer for the downstream pin's allocator
  HRESULT acceptTheirs = S_OK;  // NotifyAllocator's answer for it
  HRESULT sizeOwn = S_OK;
  HRESULT acceptOwn = S_OK;
  HRESULT result = S_OK;
  // kNone belongs to the rows with a failing result: the pin must then hold neither an allocator
  // nor the peer's input interface.
  enum Chosen { kTheirs, kOwn, kNone } chosen = kOwn;
  Calls downstreamCalls = kBothTries;  // after QueryDirection and ReceiveConnection
  // The record as each sizing call received it, in order, before the test's hook changes it. Two
  // entries mean that both allocators were tried.
  std::vector<ALLOCATOR_PROPERTIES> sizeRequests{};
};

void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.what; }

class AllocatorNegotiation : public testing::TestWithParam<NegotiationCase> {};

// Runs one row: the answers are set on both sides, one Connect is made, and the calls, the size
// requests and the allocator held afterwards are compared with the row.
TEST_P(AllocatorNegotiation, ChoosesAnAllocator) {
  const NegotiationCase& c = GetParam();
  FakeAllocator theirs;
  FakePin downstream(PINDIR_INPUT);
  {
    // The filter and its pin live in this inner scope, so that the reference counts below it are
    // read once everything the pin held has been let go.
    FilterHolder holder;
    auto* pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
    downstream.requirementsResult = c.requirementsResult;
    downstream.requirements = c.requirements;
    if (c.offersAllocator) downstream.allocatorToOffer.assign(&theirs);
    // The address tells the two allocators apart: whatever is not the fake one must be the
    // allocator that the pin made for itself.
    downstream.notifyAllocatorAnswer = [&](IMemAllocator* offered) {
      return offered == &theirs ? c.acceptTheirs : c.acceptOwn;
    };
    // The added 100 bytes make the reuse of the record visible: a first request for 100 arrives at
    // the second call as 200. With a fresh record for each try the second would be 100 again.
    pin->sizeBuffers = [&](IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) {
      // What the first try writes into the record goes on to the second.
      request->cbBuffer += 100;
      return candidate == &theirs ? c.sizeTheirs : c.sizeOwn;
    };

    MediaTypeValue type;
    FillMediaType(&type, kStream);
    EXPECT_EQ(pin->Connect(&downstream, &type), c.result);
    // The first two calls come from agreeing on the type, which succeeds in these rows. A failed
    // negotiation therefore happens after the peer has accepted the connection, and the peer has
    // to be told with Disconnect.
    std::vector<std::string> expected = {"QueryDirection", "ReceiveConnection"};
    expected.insert(expected.end(), c.downstreamCalls.begin(), c.downstreamCalls.end());
    if (FAILED(c.result)) expected.push_back("Disconnect");
    EXPECT_EQ(downstream.calls, expected);
    EXPECT_EQ(pin->sizeRequests, c.sizeRequests);
    switch (c.chosen) {
      case NegotiationCase::kTheirs:
        EXPECT_EQ(pin->Allocator(), &theirs);
        EXPECT_EQ(downstream.notifiedAllocator.get(), &theirs);
        // An own allocator is made only when the downstream one falls through, not in advance.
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
    // After a failure the pin is already unconnected, so only the successful rows have something
    // to undo.
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
    }
    // The pin's Disconnect ends its own side only. The fake still refers to the pin and to the
    // allocators, and these references must go while the holder is alive.
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    downstream.allocatorToOffer.reset();
  }
  // Zero shows that neither success nor failure leaves a reference behind; in the rows with two
  // tries this includes the allocator that was given up.
  EXPECT_EQ(theirs.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
}

// Designated initializers must keep the order of the fields in NegotiationCase. In the row where
// the peer refuses its own allocator, sizing gets {1, 100, 1, 0} and leaves 200 in the record,
// NotifyAllocator fails, and the own allocator is sized with {1, 200, 1, 0} and offered, which
// makes two NotifyAllocator calls. Where sizing itself fails, the allocator is not offered at all,
// so the row with two sizing failures has no such call.
INSTANTIATE_TEST_SUITE_P(
    Table, AllocatorNegotiation,
    testing::Values(
        NegotiationCase{.what = "the downstream allocator, sized and accepted",
                        .requirements = {2, 4096, 16, 8},
                        .offersAllocator = true,
                        .chosen = NegotiationCase::kTheirs,
                        .sizeRequests = {{2, 4096, 16, 8}}},
        NegotiationCase{.what = "no requirements stated: zeros with alignment 1; no allocator "
                                "offered",
                        .requirementsResult = E_NOTIMPL,
                        .requirements = {7, 7, 7, 7},  // not taken: the answer failed
                        .sizeRequests = {{0, 0, 1, 0}}},
        NegotiationCase{.what = "an alignment of 0 becomes 1",
                        .requirements = {3, 512, 0, 4},
                        .sizeRequests = {{3, 512, 1, 4}}},
        NegotiationCase{.what = "a downstream allocator it refuses itself: the own one is offered",
                        .requirements = {1, 100, 1, 0},
                        .offersAllocator = true,
                        .acceptTheirs = kRefused,
                        .downstreamCalls = {"GetAllocatorRequirements", "GetAllocator",
                                            "NotifyAllocator", "NotifyAllocator"},
                        // the second as the first try's SizeBuffers left the record
                        .sizeRequests = {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{.what = "a downstream allocator that cannot be sized",
                        .requirements = {1, 100, 1, 0},
                        .offersAllocator = true,
                        .sizeTheirs = kRefused,
                        .sizeRequests = {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{.what = "sizing fails in both tries: the second failure is the result",
                        .requirements = {1, 100, 1, 0},
                        .offersAllocator = true,
                        .sizeTheirs = kRefused,
                        .sizeOwn = E_OUTOFMEMORY,
                        .result = E_OUTOFMEMORY,
                        .chosen = NegotiationCase::kNone,
                        .downstreamCalls = {"GetAllocatorRequirements", "GetAllocator"},
                        .sizeRequests = {{1, 100, 1, 0}, {1, 200, 1, 0}}},
        NegotiationCase{.what = "the own allocator refused too",
                        .requirements = {1, 100, 1, 0},
                        .acceptOwn = VFW_E_NO_ALLOCATOR,
                        .result = VFW_E_NO_ALLOCATOR,
                        .chosen = NegotiationCase::kNone,
                        .sizeRequests = {{1, 100, 1, 0}}}));

// The fake pin offers no allocator, so the connection depends on the pin's own one. The creation
// error must come out of Connect unchanged, and the sizing hook must not run without an allocator.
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

// CheckPeer looks at the direction first: a peer of the same direction is turned away before it is
// asked for its sample interface, which the query counts of 0 and 1 show.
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
  // ReleasePeer is called directly here and not through Disconnect, so the test takes the filter
  // lock itself. With no peer interface held, the call still succeeds.
  ScopedLock hold(pin->FilterLock());
  EXPECT_EQ(pin->ReleasePeer(), S_OK);
}

// A connected output pin on its own allocator, which a test can swap for a fake one.
class ConnectedOutput : public testing::Test {
 protected:
  ConnectedOutput() {
    pin = holder->AddPin(std::make_unique<TestOutputPin>(holder.filter, &holder->filterLock));
    // Asks for one buffer of 64 bytes and passes the allocator's own answer on, so sizing fails if
    // SetProperties does.
    pin->sizeBuffers = [](IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) {
      request->cBuffers = 1;
      request->cbBuffer = 64;
      ALLOCATOR_PROPERTIES granted{};
      return candidate->SetProperties(request, &granted);
    };
    // With this offer, and sizing that succeeds, the connection settles on the fake allocator,
    // whose results and recorded arguments the tests then use.
    downstream.allocatorToOffer.assign(&fakeAllocator);
    MediaTypeValue type;
    FillMediaType(&type, kStream);
    EXPECT_EQ(pin->Connect(&downstream, &type), S_OK);
  }
  // The order matters: a filter that is not stopped refuses Disconnect, and a failing decommit
  // would keep the pin connected. Both are put right first, whatever the test left behind, and
  // then the fake's own references are dropped.
  ~ConnectedOutput() override {
    holder->SetState(State_Stopped);
    fakeAllocator.decommitResult = S_OK;
    pin->Disconnect();
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    downstream.allocatorToOffer.reset();
  }

  // Members are destroyed in reverse order, so the filter in holder goes before the two fakes that
  // its pin may point to.
  FakeAllocator fakeAllocator;
  FakePin downstream{PINDIR_INPUT};
  FilterHolder holder;
  // Not owned here: AddPin took over the pin, which lives as long as the filter.
  TestOutputPin* pin;
};

// A decommit failure is reported by both Deactivate and Disconnect, with different effects:
// Deactivate still clears the runtime error, while Disconnect gives up and changes nothing.
TEST_F(ConnectedOutput, CommitsWhenActiveAndStaysConnectedWhenDecommitFails) {
  ASSERT_EQ(pin->Allocator(), &fakeAllocator);
  EXPECT_EQ(pin->Activate(), S_OK);
  pin->SetRuntimeError();
  fakeAllocator.decommitResult = VFW_E_TIMEOUT;
  EXPECT_EQ(pin->Deactivate(), VFW_E_TIMEOUT);
  EXPECT_FALSE(pin->RuntimeError());

  // Taken after Deactivate, so that the comparison covers the failed Disconnect alone.
  const LONG allocatorRefs = fakeAllocator.RefCount();
  const LONG downstreamRefs = downstream.RefCount();
  EXPECT_EQ(pin->Disconnect(), VFW_E_TIMEOUT);
  EXPECT_TRUE(pin->IsConnected());
  EXPECT_EQ(fakeAllocator.RefCount(), allocatorRefs);
  EXPECT_EQ(downstream.RefCount(), downstreamRefs);
  EXPECT_EQ(pin->DownstreamInput(), static_cast<IMemInputPin*>(&downstream));
}

// The results differ from plain S_OK, so a pin that dropped the peer's answer and reported success
// would be noticed. The calls made while connecting are cleared first.
TEST_F(ConnectedOutput, StreamEventsGoDownstreamOnly) {
  downstream.calls.clear();
  downstream.endOfStreamResult = S_FALSE;
  downstream.beginFlushResult = VFW_E_WRONG_STATE;
  downstream.endFlushResult = E_UNEXPECTED;
  downstream.newSegmentResult = S_FALSE;
  EXPECT_EQ(pin->SendEndOfStream(), S_FALSE);
  EXPECT_EQ(pin->SendBeginFlush(), VFW_E_WRONG_STATE);
  EXPECT_EQ(pin->SendEndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->SendNewSegment(1, 2, 1.5), S_FALSE);
  // Each reached the downstream pin's IPin once, in order, the segment's values unchanged.
  EXPECT_THAT(downstream.calls, ElementsAre("EndOfStream", "BeginFlush", "EndFlush", "NewSegment"));
  EXPECT_EQ(downstream.segmentStart, 1);
  EXPECT_EQ(downstream.segmentStop, 2);
  EXPECT_EQ(downstream.segmentRate, 1.5);

  downstream.calls.clear();
  // Stream events that arrive at the output pin itself are refused, since they travel from output
  // to input. NewSegment is the exception.
  EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->NewSegment(3, 4, 2.0), S_OK);  // recorded, not passed on
  EXPECT_EQ(pin->SegmentStop(), 4);
  EXPECT_EQ(pin->SegmentRate(), 2.0);
  EXPECT_THAT(downstream.calls, testing::IsEmpty());
}

TEST_F(ConnectedOutput, BuffersComeFromTheAllocatorAndGoDownstream) {
  // A non-null marker and not a sample: it is only passed along and must not be dereferenced.
  IMediaSample* untouched = reinterpret_cast<IMediaSample*>(&fakeAllocator);
  // The pin was not activated, so its allocator is not committed and has no buffer to give.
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
  // AddRef followed by Release reads the current count without changing it. The same pair after
  // the failed Send shows that the pin kept no reference to the sample.
  sample->AddRef();
  const ULONG before = sample->Release();
  EXPECT_EQ(pin->Send(sample.get()), VFW_E_NOT_CONNECTED);
  sample->AddRef();
  EXPECT_EQ(sample->Release(), before);

  EXPECT_EQ(pin->Activate(), VFW_E_NO_ALLOCATOR);
  pin->SetRuntimeError();
  // The runtime error is cleared even though there is no allocator to decommit and the call fails.
  EXPECT_EQ(pin->Deactivate(), VFW_E_NO_ALLOCATOR);
  EXPECT_FALSE(pin->RuntimeError());
  // The braces make the four calls in order before the loop compares their results.
  for (HRESULT hr : {pin->SendEndOfStream(), pin->SendBeginFlush(), pin->SendEndFlush(),
                     pin->SendNewSegment(0, 1, 1.0)}) {
    EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);
  }
}

}  // namespace
