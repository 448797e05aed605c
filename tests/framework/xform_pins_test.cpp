// The transform frame's pins: what they ask the filter, what they refuse, where stream events
// and quality messages go, and the seeking pass-through object of the output pin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "standin/test_control.h"
#include "tests/framework/xform_test_filter.h"
#include "tests/support/fake_sample.h"
#include "tests/support/fake_seeking.h"
#include "tests/support/interlocked_hook.h"

namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Long enough for a thread that is not held back to have finished; reached in a passing run
// only where the test shows that a thread is held back.
constexpr auto kMoment = 200ms;
// Never reached unless the code under test is broken.
constexpr auto kPatience = 10s;

// The table below fills this struct by position, so the field order is part of its contract.
// acceptInput and acceptTransform are answers planted in the test filter; result and asked are
// what the pin must then return and which questions it must have put, in that order.
struct CheckTypeCase {
  const char* what;
  HRESULT acceptInput;
  bool outputConnected;
  // In the first table row this is E_FAIL while the expected result is S_OK, so a pin that
  // consulted the transform without an output connection would be caught by its result as well as
  // by the call log.
  HRESULT acceptTransform;
  HRESULT result;
  Calls asked;
};

void PrintTo(const CheckTypeCase& c, std::ostream* os) { *os << c.what; }

class InputCheckType : public testing::TestWithParam<CheckTypeCase> {};

TEST_P(InputCheckType, AsksTheFilter) {
  const CheckTypeCase& c = GetParam();
  XformTestBench bench;
  // The connection comes before the answers are planted, because connecting asks the same type
  // questions and a planted refusal would make it fail. It also logs calls, hence the Clear that
  // follows.
  if (c.outputConnected) bench.ConnectBoth();
  bench->calls.Clear();
  bench->answers.acceptInput = c.acceptInput;
  bench->answers.acceptTransform = c.acceptTransform;
  MediaTypeValue type;
  FillMediaType(&type, BenchInputType());
  EXPECT_EQ(bench->Input()->CheckType(&type), c.result);
  // The whole list is compared, so an extra question, a missing one or a changed order fails. This
  // is how the refusal row shows that AcceptTransform is not reached even though the output is
  // connected.
  EXPECT_EQ(bench->calls.Entries(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputCheckType,
    testing::Values(
        CheckTypeCase{"accepted; with the output unconnected nothing else is asked", S_OK, false,
                      E_FAIL, S_OK, {"AcceptInputType"}},
        CheckTypeCase{"a success code other than S_OK comes back as it is", S_FALSE, false, S_OK,
                      S_FALSE, {"AcceptInputType"}},
        CheckTypeCase{"a refusal comes back as it is, before the output's type is looked at",
                      VFW_E_INVALIDMEDIATYPE, true, S_OK, VFW_E_INVALIDMEDIATYPE,
                      {"AcceptInputType"}},
        CheckTypeCase{"with the output connected the transform must fit too", S_OK, true, S_OK,
                      S_OK, {"AcceptInputType", "AcceptTransform"}},
        CheckTypeCase{"the transform's refusal is the pin's", S_OK, true,
                      VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED,
                      {"AcceptInputType", "AcceptTransform"}}));

// The connection hooks, in the order the pin core's protocol reaches them.
struct HookCase {
  const char* what;
  PIN_DIRECTION side;
  // An empty optional plants no refusal, and rows with both optionals empty expect the connection
  // to succeed. A set value is the code the hook returns, which the pin must hand on unchanged.
  std::optional<HRESULT> connectCheck;
  std::optional<HRESULT> connectComplete;
  // Also decides the rest of the test: a success code means the pin must report itself connected
  // and is then disconnected, while a failure means it must be unconnected.
  HRESULT result;
  Calls calls;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.what; }

class ConnectionHooks : public testing::TestWithParam<HookCase> {};

TEST_P(ConnectionHooks, AreCalledInTheProtocolsOrder) {
  const HookCase& c = GetParam();
  XformTestBench bench;
  // The output pin refuses any connection until the input has one, so the input is connected
  // first. Clearing the log afterwards leaves only the calls made by the attempt under test.
  if (c.side == PINDIR_OUTPUT) bench.ConnectInput();
  bench->calls.Clear();
  bench->answers.connectCheck = c.connectCheck;
  bench->answers.connectComplete = c.connectComplete;
  MediaTypeValue type;
  HRESULT hr;
  // The two sides are driven from opposite ends. The input pin is handed a finished type, as an
  // upstream pin would do it; the output pin starts the connection itself and gets no type, so it
  // has to find one among the filter's proposals.
  if (c.side == PINDIR_INPUT) {
    FillMediaType(&type, BenchInputType());
    hr = bench->Input()->ReceiveConnection(&bench.upstream, &type);
  } else {
    hr = bench->Output()->Connect(&bench.downstream, nullptr);
  }
  EXPECT_EQ(hr, c.result);
  EXPECT_EQ(bench->calls.Entries(), c.calls);
  // Both branches are cast to the shared base because a conditional expression needs one common
  // type, and the two pin classes are different.
  PinCore* pin = c.side == PINDIR_INPUT ? static_cast<PinCore*>(bench->Input())
                                        : static_cast<PinCore*>(bench->Output());
  EXPECT_EQ(pin->IsConnected(), SUCCEEDED(c.result));
  // Only a connection that stood is taken down here. After a refused attempt the break hook is
  // already part of the log compared above.
  if (SUCCEEDED(c.result)) {
    bench->calls.Clear();
    EXPECT_EQ(pin->PinInterface()->Disconnect(), S_OK);
    EXPECT_EQ(bench->calls.Entries(),
              Calls{c.side == PINDIR_INPUT ? "OnConnectBreak in" : "OnConnectBreak out"});
  }
}

constexpr HRESULT kHookRefusal = VFW_E_CANNOT_CONNECT;

// The break hook is not a strict partner of a completed connection. It runs even when
// OnConnectCheck refused, and a refused output attempt logs it twice where a refused input logs it
// once, so an override must bear repeated calls. SizeOutputBuffers comes last, after
// OnConnectComplete, so a refusal there leaves no buffer request in the log.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionHooks,
    testing::Values(
        HookCase{"the input pin connects", PINDIR_INPUT, {}, {}, S_OK,
                 {"OnConnectCheck in", "AcceptInputType", "OnTypeSet in", "OnConnectComplete in"}},
        HookCase{"OnConnectCheck refuses the upstream pin", PINDIR_INPUT, kHookRefusal, {},
                 kHookRefusal, {"OnConnectCheck in", "OnConnectBreak in"}},
        HookCase{"OnConnectComplete undoes the input connection", PINDIR_INPUT, {}, kHookRefusal,
                 kHookRefusal,
                 {"OnConnectCheck in", "AcceptInputType", "OnTypeSet in", "OnConnectComplete in",
                  "OnConnectBreak in"}},
        HookCase{"the output pin connects and sizes its allocator", PINDIR_OUTPUT, {}, {}, S_OK,
                 {"OnConnectCheck out", "AcceptTransform", "OnTypeSet out",
                  "OnConnectComplete out", "SizeOutputBuffers"}},
        HookCase{"OnConnectCheck refuses the downstream pin", PINDIR_OUTPUT, kHookRefusal, {},
                 kHookRefusal, {"OnConnectCheck out", "OnConnectBreak out", "OnConnectBreak out"}},
        HookCase{"OnConnectComplete undoes the output connection before any allocator",
                 PINDIR_OUTPUT, {}, kHookRefusal, kHookRefusal,
                 {"OnConnectCheck out", "AcceptTransform", "OnTypeSet out",
                  "OnConnectComplete out", "OnConnectBreak out", "OnConnectBreak out"}}));

// Three routes to a type are tried while the input has none: a direct check, the list of proposals
// and a real connection. They refuse differently: an invalid argument, an empty list with a
// success code, and E_UNEXPECTED from Connect.
TEST(XformOutputPin, RefusesEverythingUntilTheInputIsConnected) {
  XformTestBench bench;
  XformOutputPin* output = bench->Output();
  MediaTypeValue stream;
  FillMediaType(&stream, StreamType());
  EXPECT_EQ(output->CheckType(&stream), E_INVALIDARG);
  MediaTypeValue proposal;
  EXPECT_EQ(output->PreferredType(0, &proposal), VFW_S_NO_MORE_ITEMS);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  // Starts at a value that cannot be right for a request of one item, so the zero below proves
  // that Next wrote the count even though it delivered nothing.
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, &offered, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  types.reset();
  // A complete type is the one attempt: CheckPeer refuses it before OnConnectCheck.
  MediaTypeValue complete;
  FillMediaType(&complete, BenchInputType());
  bench->calls.Clear();
  EXPECT_EQ(output->Connect(&bench.downstream, &complete), E_UNEXPECTED);
  EXPECT_EQ(bench->calls.Entries(), (Calls{"OnConnectBreak out", "OnConnectBreak out"}));
  // The refusal is the pin's own and comes before the peer is involved, so the downstream pin
  // never sees a connection request.
  EXPECT_EQ(bench.downstream.CallCount("ReceiveConnection"), 0);
}

TEST(XformOutputPin, ProposesWhatTheFilterProposesOnceTheInputIsConnected) {
  XformTestBench bench;
  bench.ConnectInput();
  bench->answers.proposals = {StreamType(), BenchInputType()};
  MediaTypeValue proposal;
  // Positions count from zero: with two proposals, 1 is the last valid one and 2 the first past
  // the end. The end is reported by a success code, so callers have to compare with it and not
  // merely test for failure.
  EXPECT_EQ(bench->Output()->PreferredType(1, &proposal), S_OK);
  EXPECT_EQ(proposal.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(bench->Output()->PreferredType(2, &proposal), VFW_S_NO_MORE_ITEMS);
}

TEST(XformPins, QueryIdGivesANewCopyOfEachIdentifier) {
  XformTestBench bench;
  const std::pair<IPin*, std::u16string> pins[] = {
      {bench->Input()->PinInterface(), u"In"}, {bench->Output()->PinInterface(), u"Out"}};
  for (const auto& [pin, expected] : pins) {
    LPWSTR id = nullptr;
    // Taken anew for each pin, just before the call. The difference of one shows that the
    // identifier is a task memory block handed to the caller, who must release it with
    // CoTaskMemFree as the loop does.
    const LONG blocks = StandinTestLiveTaskBlocks();
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(StandinTestLiveTaskBlocks(), blocks + 1);
    EXPECT_EQ(std::u16string(id), expected);
    CoTaskMemFree(id);
  }
}

// What the input pin does with a stream call in each situation.
struct StreamCallCase {
  const char* what;
  // The situations are built up by the steps of the test. The unconnected one is paused as well,
  // so its refusal cannot be put down to the stopped state, and the flushing one is a streaming
  // pin on which BeginFlush has succeeded.
  enum Situation { kOutputUnconnected, kStopped, kFlushing, kStreaming } situation;
  bool endOfStream;  // the call is EndOfStream, not Receive
  HRESULT result;
  bool handled;  // reached the filter's handler
};

void PrintTo(const StreamCallCase& c, std::ostream* os) { *os << c.what; }

class StreamCalls : public testing::TestWithParam<StreamCallCase> {};

TEST_P(StreamCalls, ReachTheFilterOnlyWhileItStreams) {
  const StreamCallCase& c = GetParam();
  XformTestBench bench;
  bench.ConnectInput();
  if (c.situation != StreamCallCase::kOutputUnconnected) bench.ConnectOutput();
  if (c.situation != StreamCallCase::kStopped) {
    // Pausing is enough for stream calls to be accepted: the streaming rows never call Run and
    // still expect the handler to be reached.
    ASSERT_EQ(bench->Pause(), S_OK);
  }
  if (c.situation == StreamCallCase::kFlushing) {
    ASSERT_EQ(bench->Input()->BeginFlush(), S_OK);
  }
  bench->calls.Clear();
  // This equals the code a flushing pin gives for a refused sample. For those two rows the result
  // alone would not tell a handled sample from a dropped one; the call log does.
  bench->answers.handleSample = S_FALSE;      // passed back to the upstream pin
  bench.downstream.endOfStreamResult = E_FAIL;  // likewise
  FakeSample sample;
  sample.data = {1, 2};
  const HRESULT hr = c.endOfStream ? bench->Input()->EndOfStream()
                                   : bench->Input()->MemInputPin()->Receive(&sample);
  EXPECT_EQ(hr, c.result);
  const char* handler = c.endOfStream ? "HandleEndOfStream" : "HandleSample";
  EXPECT_EQ(bench->calls.Entries(), c.handled ? Calls{handler} : Calls{});
  // End of stream travels on only after the filter has handled it. In the three refused situations
  // the downstream pin must not hear of it, or it would finish a stream that was not running.
  EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), c.handled && c.endOfStream ? 1 : 0);
  // The sample lives on the stack and starts without a reference of its own, so zero means that
  // whatever the pin and filter took during the call was given back before it returned.
  EXPECT_EQ(sample.RefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamCalls,
    testing::Values(
        StreamCallCase{"a sample while the output is unconnected",
                       StreamCallCase::kOutputUnconnected, false, VFW_E_NOT_CONNECTED, false},
        StreamCallCase{"end of stream while the output is unconnected",
                       StreamCallCase::kOutputUnconnected, true, VFW_E_NOT_CONNECTED, false},
        StreamCallCase{"a sample while stopped", StreamCallCase::kStopped, false,
                       VFW_E_WRONG_STATE, false},
        StreamCallCase{"end of stream while stopped", StreamCallCase::kStopped, true,
                       VFW_E_WRONG_STATE, false},
        StreamCallCase{"a sample while flushing", StreamCallCase::kFlushing, false, S_FALSE,
                       false},
        StreamCallCase{"end of stream while flushing goes nowhere", StreamCallCase::kFlushing,
                       true, S_FALSE, false},
        StreamCallCase{"a sample while streaming: the handler's result", StreamCallCase::kStreaming,
                       false, S_FALSE, true},
        StreamCallCase{"end of stream while streaming: the downstream pin's result",
                       StreamCallCase::kStreaming, true, E_FAIL, true}));

TEST(XformInputPin, FlushesNeedBothPinsConnected) {
  XformTestBench bench;
  bench.ConnectInput();
  bench->calls.Clear();
  EXPECT_EQ(bench->Input()->BeginFlush(), VFW_E_NOT_CONNECTED);
  // The refused BeginFlush must not leave the flag set. The matching EndFlush is refused too, so
  // nothing would clear it and later samples would be turned away.
  EXPECT_FALSE(bench->Input()->IsFlushing());
  EXPECT_EQ(bench->Input()->EndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_THAT(bench->calls.Entries(), testing::IsEmpty());
}

// The pin leaves the flushing state only once the downstream pin has accepted the end of the
// flush. After a failure the caller can therefore repeat EndFlush, and until that succeeds samples
// stay refused.
TEST(XformInputPin, AFailedEndFlushDownstreamLeavesThePinFlushing) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Pause(), S_OK);
  ASSERT_EQ(bench->Input()->BeginFlush(), S_OK);
  bench.downstream.endFlushResult = E_FAIL;
  EXPECT_EQ(bench->Input()->EndFlush(), E_FAIL);
  EXPECT_TRUE(bench->Input()->IsFlushing());
  bench.downstream.endFlushResult = S_OK;
  EXPECT_EQ(bench->Input()->EndFlush(), S_OK);
  EXPECT_FALSE(bench->Input()->IsFlushing());
  // The frame's begin flush passes every one on; the filter decides whether to repeat.
  EXPECT_EQ(bench->Input()->BeginFlush(), S_OK);
  EXPECT_EQ(bench->Input()->BeginFlush(), S_OK);
  // One from the start of the test and two from the repeated calls just above: the frame does not
  // swallow a begin flush because one is already under way.
  EXPECT_EQ(bench.downstream.CallCount("BeginFlush"), 3);
}

// A flush begins on its own thread while a Receive runs: it takes the filter lock, not the
// receive lock, so it does not wait for the Receive; the Receive finishes, the next is refused.
TEST(XformInputPin, BeginFlushDoesNotWaitForAReceiveInProgress) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Pause(), S_OK);
  // Waiting on a promise's future cannot give deferred, so this value surviving to the checks
  // would mean that the hook never ran.
  std::future_status flushWhileReceiving = std::future_status::deferred;
  HRESULT flushed = E_FAIL;
  // Declared outside the hook because the thread may outlive it. It is joined after Receive has
  // returned, and only then is flushed read.
  std::thread flusher;
  bench->answers.duringSample = [&] {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    flusher = std::thread([&] {
      flushed = bench->Input()->BeginFlush();
      done.set_value();
    });
    // Waiting inside the hook keeps the Receive from returning. If BeginFlush needed the receive
    // lock, neither could go on and this would run into the timeout; the limit turns such a
    // deadlock into a failed check.
    flushWhileReceiving = finished.wait_for(kPatience);
  };
  FakeSample sample;
  sample.data = {1, 2};
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&sample), S_OK);
  flusher.join();
  EXPECT_EQ(flushWhileReceiving, std::future_status::ready);
  EXPECT_EQ(flushed, S_OK);
  // Should the second Receive reach the handler after all, the hook would start another thread
  // that nobody joins, and destroying a joinable thread ends the process. Without the hook the
  // test can fail normally.
  bench->answers.duringSample = nullptr;
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&sample), S_FALSE);
}

// The downstream pin is made to fail so that the result has a recognisable source: the filter's
// handler is told once, the three values arrive downstream unchanged, and the failure comes back
// to the caller.
TEST(XformInputPin, NewSegmentIsRecordedAndPassedOn) {
  XformTestBench bench;
  bench.ConnectBoth();
  bench.downstream.newSegmentResult = E_FAIL;
  bench->calls.Clear();
  EXPECT_EQ(bench->Input()->NewSegment(100, 900, 0.5), E_FAIL);  // the downstream result
  EXPECT_EQ(bench->calls.Entries(), Calls{"HandleNewSegment"});
  EXPECT_EQ(bench.downstream.segmentStart, 100);
  EXPECT_EQ(bench.downstream.segmentStop, 900);
  EXPECT_EQ(bench.downstream.segmentRate, 0.5);
}

// A new segment takes no lock, so it may arrive on the upstream filter's thread while the
// application disconnects the stopped filter's output pin. The pin it is passed to is called
// with a reference held for the whole call: the disconnection gives back the output pin's own,
// and the downstream filter may go with it.
TEST(XformInputPin, NewSegmentHoldsTheDownstreamPinWhileItCallsIt) {
  XformTestBench bench;
  bench.ConnectBoth();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LONG heldDuringCall = -1;
  bench.downstream.onNewSegment = [&](REFERENCE_TIME, REFERENCE_TIME, double) {
    entered.set_value();
    released.wait();
    heldDuringCall = bench.downstream.RefCount();
    return S_OK;
  };
  HRESULT passed = E_ABORT;
  std::thread upstreamThread([&] { passed = bench->Input()->NewSegment(0, 1000, 1.0); });
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(bench->Output()->Disconnect(), S_OK);
  release.set_value();
  upstreamThread.join();
  bench.downstream.onNewSegment = nullptr;
  EXPECT_EQ(passed, S_OK);
  EXPECT_GE(heldDuringCall, 1) << "the downstream pin was called without a reference";
  EXPECT_EQ(bench.downstream.RefCount(), 0);
}

// Quality messages the downstream filter sends to the output pin.
struct QualityCase {
  const char* what;
  std::optional<HRESULT> filterAnswer = {};  // none: the frame's default, S_FALSE
  bool sink = false;                     // a quality sink set on the input pin
  bool upstreamOffers = true;            // the upstream pin answers IQualityControl
  // Has no default, like upstreamMessages, whereas sink and sinkMessages start out as the case
  // without a sink. Rows name just what departs from that.
  HRESULT result;
  int upstreamMessages;
  int sinkMessages = 0;
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.what; }

class QualityRouting : public testing::TestWithParam<QualityCase> {};

TEST_P(QualityRouting, GoesToTheFilterFirst) {
  const QualityCase& c = GetParam();
  // Declared before the bench and so destroyed after it; the pin is given its bare address.
  FakePin sink(PINDIR_OUTPUT);
  // The possible answers are kept apart: the sink gives VFW_E_WRONG_STATE, the upstream pin
  // E_NOTIMPL, and a missing route VFW_E_NOT_FOUND. The returned code therefore shows who
  // answered.
  sink.qualityResult = VFW_E_WRONG_STATE;
  XformTestBench bench;
  bench.ConnectInput();
  bench->answers.quality = c.filterAnswer;
  bench.upstream.offersQualityControl = c.upstreamOffers;
  bench.upstream.qualityResult = E_NOTIMPL;
  if (c.sink) {
    ASSERT_EQ(bench->Input()->SetSink(&sink), S_OK);
  }
  bench->calls.Clear();
  const Quality message{Famine, 700, 5000, 123456};
  EXPECT_EQ(bench->Output()->Notify(nullptr, message), c.result);
  // The filter is asked first in every row, including those with a sink. S_FALSE from it means not
  // handled and sends the message on; success with S_OK or a failure ends the matter there.
  EXPECT_EQ(bench->calls.Entries(), Calls{"OnQuality"});
  ASSERT_EQ(static_cast<int>(bench.upstream.qualityMessages.size()), c.upstreamMessages);
  ASSERT_EQ(static_cast<int>(sink.qualityMessages.size()), c.sinkMessages);
  // The counts have been asserted already, so an empty list is expected where the loop does
  // nothing. Any message that was passed on must still carry the original values.
  for (const auto* messages : {&bench.upstream.qualityMessages, &sink.qualityMessages}) {
    for (const Quality& passed : *messages) {
      EXPECT_EQ(passed.Proportion, 700);
      EXPECT_EQ(passed.TimeStamp, 123456);
    }
  }
  if (c.sink) bench->Input()->SetSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QualityRouting,
    testing::Values(
        QualityCase{.what = "by default it goes to the upstream pin, whose answer is returned",
                    .result = E_NOTIMPL,
                    .upstreamMessages = 1},
        QualityCase{.what = "by default a quality sink takes it instead",
                    .sink = true,
                    .result = VFW_E_WRONG_STATE,
                    .upstreamMessages = 0,
                    .sinkMessages = 1},
        QualityCase{.what = "nowhere to go upstream",
                    .upstreamOffers = false,
                    .result = VFW_E_NOT_FOUND,
                    .upstreamMessages = 0},
        QualityCase{.what = "the filter handles it",
                    .filterAnswer = S_OK,
                    .result = S_OK,
                    .upstreamMessages = 0},
        QualityCase{.what = "the filter's failure is the answer",
                    .filterAnswer = E_FAIL,
                    .result = E_FAIL,
                    .upstreamMessages = 0}));

// A quality message takes no lock on its way upstream, so it may pass while the application
// disconnects the stopped filter's input pin. The upstream pin is asked for its
// IQualityControl with a reference held for the call: the disconnection gives back the input
// pin's own, and the upstream filter may go with it.
TEST(XformInputPin, QualityUpstreamHoldsTheUpstreamPinWhileItAsksIt) {
  XformTestBench bench;
  bench.ConnectInput();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LONG heldDuringCall = -1;
  bench.upstream.onQueryInterface = [&](REFIID iid) {
    if (!IsEqualGUID(iid, IID_IQualityControl)) return;
    entered.set_value();
    released.wait();
    heldDuringCall = bench.upstream.RefCount();
  };
  HRESULT passed = E_ABORT;
  std::thread downstreamThread(
      [&] { passed = bench->Output()->Notify(nullptr, Quality{Famine, 700, 5000, 0}); });
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(bench->Input()->Disconnect(), S_OK);
  release.set_value();
  downstreamThread.join();
  bench.upstream.onQueryInterface = nullptr;
  EXPECT_EQ(passed, S_OK);  // the upstream pin's answer
  EXPECT_GE(heldDuringCall, 1) << "the upstream pin was asked without a reference";
  EXPECT_EQ(bench.upstream.RefCount(), 0);
}

// ---- Seeking through the output pin. ----

HRESULT AskFor(IPin* pin, REFIID iid, void** out) { return pin->QueryInterface(iid, out); }

// Follows one pass-through object through two requests, a forwarded call on each interface,
// lookups between the interfaces and the final release, comparing live objects and the filter's
// count with the values from before the first request.
TEST(XformSeeking, TheFirstRequestMakesOnePassThroughObjectThatCarriesSeekingUpstream) {
  XformTestBench bench;
  bench.ConnectInput();
  FakeSeeking upstreamSeeking;
  upstreamSeeking.duration = 30'000'000;  // 3 s
  bench.upstream.seeking = &upstreamSeeking;
  IPin* output = bench->Output()->PinInterface();
  const LONG objects = StandinTestLiveObjects();
  const LONG count = bench->Count();

  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(AskFor(output, IID_IMediaSeeking, seeking.put_void()), S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
  EXPECT_EQ(bench->Count(), count + 1);  // the pass-through object's interfaces count on the pin
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 30'000'000);
  ASSERT_EQ(upstreamSeeking.calls.size(), 1u);
  EXPECT_EQ(upstreamSeeking.calls[0].method, "GetDuration");

  ComPtr<IMediaPosition> position;
  ASSERT_EQ(AskFor(output, IID_IMediaPosition, position.put_void()), S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);  // the same object
  EXPECT_EQ(bench->Count(), count + 2);
  REFTIME seconds = 0;
  EXPECT_EQ(position->get_Duration(&seconds), S_OK);
  // IMediaSeeking counts in units of 100 ns and IMediaPosition in seconds, so the same upstream
  // duration must arrive converted: 30,000,000 / 10,000,000 = 3.0.
  EXPECT_EQ(seconds, 3.0);

  // Aggregated: its lookup is the pin's.
  ComPtr<IPin> back;
  // Under COM's identity rules, a client holding the seeking interface must be able to get back to
  // the pin and from there to anything the pin offers, just as if the pin implemented seeking
  // itself.
  ASSERT_EQ(QueryInto(seeking.get(), IID_IPin, back), S_OK);
  EXPECT_EQ(back.get(), output);
  ComPtr<IMediaSeeking> again;
  ASSERT_EQ(QueryInto(position.get(), IID_IMediaSeeking, again), S_OK);
  EXPECT_EQ(again.get(), seeking.get());
  back.reset();
  again.reset();
  seeking.reset();
  position.reset();
  // Reached only after both lookup results and both original interfaces are released, since each
  // of them counted on the filter. A surplus here would keep the filter alive after its last user.
  EXPECT_EQ(bench->Count(), count);
  // The fake was declared after the bench and is destroyed first, so the bench's pin must stop
  // pointing at it. The bench is still alive at the next check, which shows that references taken
  // for the forwarded calls have already gone back.
  bench.upstream.seeking = nullptr;
  EXPECT_EQ(upstreamSeeking.RefCount(), 0);
}

// One interface pointer is used throughout while the connection changes under it. The answer moves
// from not connected to not implemented to success, so the object must look up the peer at the
// time of the call and must not remember an earlier failure.
TEST(XformSeeking, ThePassThroughObjectFollowsTheInputPinsConnection) {
  XformTestBench bench;
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(AskFor(bench->Output()->PinInterface(), IID_IMediaSeeking, seeking.put_void()),
            S_OK);
  LONGLONG duration = 0;
  // Initialised with the input pin, which has no peer yet.
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
  bench.ConnectInput();
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);  // the upstream pin does not seek
  FakeSeeking upstreamSeeking;
  bench.upstream.seeking = &upstreamSeeking;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  bench.upstream.seeking = nullptr;
}

TEST(XformSeeking, ANullOutPointer) {
  XformTestBench bench;
  // The null check has to hold on both ways in: the pin's own lookup called directly, and the
  // public QueryInterface a client uses.
  EXPECT_EQ(bench->Output()->InnerQueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  EXPECT_EQ(AskFor(bench->Output()->PinInterface(), IID_IMediaPosition, nullptr), E_POINTER);
}

struct ForwarderFailureCase {
  const char* what;
  const IID* asked;
  HRESULT failure;
};

void PrintTo(const ForwarderFailureCase& c, std::ostream* os) { *os << c.what; }

class PassThroughUnavailable : public testing::TestWithParam<ForwarderFailureCase> {};

// A failed creation must leave no trace: no object, no reference on the filter and no remembered
// failure. The second half lifts the planted error and repeats the same request on the same pin,
// which now has to succeed.
TEST_P(PassThroughUnavailable, FailsTheRequestAndTheNextOneTriesAgain) {
  const ForwarderFailureCase& c = GetParam();
  XformTestBench bench;
  IPin* output = bench->Output()->PinInterface();
  const LONG objects = StandinTestLiveObjects();
  const LONG count = bench->Count();
  StandinTestFailCreateInstance(CLSID_SeekingPassThru, c.failure);
  // Starts as a valid pointer so that the null check below proves the failing request cleared it.
  // A caller that looked only at the pointer would otherwise use an interface it was never given.
  IUnknown* got = static_cast<IPin*>(&bench.upstream);
  EXPECT_EQ(AskFor(output, *c.asked, reinterpret_cast<void**>(&got)), c.failure);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(StandinTestLiveObjects(), objects);
  EXPECT_EQ(bench->Count(), count);
  StandinTestClearFailures();
  ComPtr<IUnknown> seeking;
  EXPECT_EQ(AskFor(output, *c.asked, seeking.put_void()), S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassThroughUnavailable,
    testing::Values(
        ForwarderFailureCase{"IMediaSeeking without memory", &IID_IMediaSeeking, E_OUTOFMEMORY},
        ForwarderFailureCase{"IMediaPosition without the class", &IID_IMediaPosition,
                             REGDB_E_CLASSNOTREG}));

// MakeSeekingForwarder on its own: what Init refuses leaves nothing behind.
struct MakeForwarderCase {
  const char* what;
  BOOL supportRendering;
  // False passes a null pin to Init, which must then refuse with E_POINTER.
  bool pin;
  HRESULT result;
};

void PrintTo(const MakeForwarderCase& c, std::ostream* os) { *os << c.what; }

class MakeForwarder : public testing::TestWithParam<MakeForwarderCase> {};

TEST_P(MakeForwarder, GivesAnInitialisedInnerObjectOrNothing) {
  const MakeForwarderCase& c = GetParam();
  CountingUnknown outer;
  FakePin input(PINDIR_INPUT);
  const LONG objects = StandinTestLiveObjects();
  // Starts non-null, so a failure has to write null and a success has to replace it.
  IUnknown* forwarder = &outer;
  EXPECT_EQ(MakeSeekingForwarder(&outer, c.supportRendering, c.pin ? &input : nullptr,
                                 &forwarder),
            c.result);
  // The object is aggregated, so interfaces other than its inner IUnknown count on the outer
  // object. Zero after the call means the one used to initialise it was released, on the failing
  // paths too.
  EXPECT_EQ(outer.RefCount(), 0);  // the ISeekingPassThru reference went back
  EXPECT_EQ(input.RefCount(), 0);  // the object holds its pin without a reference
  if (FAILED(c.result)) {
    EXPECT_EQ(forwarder, nullptr);
    EXPECT_EQ(StandinTestLiveObjects(), objects);
    return;
  }
  ASSERT_NE(forwarder, nullptr);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
  // The returned pointer is the inner IUnknown, which keeps the object's own count. Releasing it
  // therefore destroys the object without touching the outer one.
  EXPECT_EQ(forwarder->Release(), 0u);  // the creation's reference was the only one
  EXPECT_EQ(StandinTestLiveObjects(), objects);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MakeForwarder,
    testing::Values(MakeForwarderCase{"initialised with the input pin", FALSE, true, S_OK},
                    MakeForwarderCase{"support for rendering is not offered", TRUE, true,
                                      E_NOTIMPL},
                    MakeForwarderCase{"no input pin to initialise it with", FALSE, false,
                                      E_POINTER}));

// The first seeking request does not wait for the filter lock: a downstream filter may make it
// from inside its Receive (under the receive lock) while a Stop holds the filter lock and waits
// for the receive lock. Here another thread holds the filter lock throughout.
TEST(XformSeeking, TheFirstRequestDoesNotWaitForTheFilterLock) {
  XformTestBench bench;
  IPin* output = bench->Output()->PinInterface();
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    ScopedLock hold(bench->FilterLock());
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the request could run before the holder has the lock, and the test would
  // pass without having tried anything.
  held.get_future().wait();
  ComPtr<IMediaSeeking> seeking;
  HRESULT asked = E_FAIL;
  std::thread requester([&] { asked = AskFor(output, IID_IMediaSeeking, seeking.put_void()); });
  std::promise<void> joined;
  // Joining a thread has no time limit, so a second thread does the joining and reports through a
  // promise that can be waited on for a bounded time.
  std::thread waiter([&] {
    requester.join();
    joined.set_value();
  });
  const auto finished = joined.get_future().wait_for(kPatience);
  release.set_value();  // lets a request that did wait go on, so that nothing hangs
  holder.join();
  waiter.join();
  // Checked only after the lock is released and the threads are joined. If the request did have to
  // wait, the test then fails here with no thread left running.
  EXPECT_EQ(finished, std::future_status::ready);
  EXPECT_EQ(asked, S_OK);
}

// Two first requests at once make one object. The hook runs on the first request's thread
// while it makes the object (at the release of the object's ISeekingPassThru, which counts on
// the filter) and starts the second request there: the second must wait for the first.
TEST(XformSeeking, ConcurrentFirstRequestsMakeOnePassThroughObject) {
  XformTestBench bench;
  IPin* output = bench->Output()->PinInterface();
  const LONG objects = StandinTestLiveObjects();
  ComPtr<IMediaPosition> second;
  HRESULT secondAsked = E_FAIL;
  // The second request finishes after the hook has given up waiting, so its promise and results
  // live in the test and not in the hook.
  std::promise<void> secondDone;
  std::future_status secondWhileFirstMade = std::future_status::deferred;
  std::thread other;
  // The filter's count is the trigger because the release it waits for falls inside the making of
  // the object, before the first request returns. That places the second request in the critical
  // window without relying on thread timing.
  AfterNextDecrement(bench->CountAddress(), [&] {
    other = std::thread([&] {
      secondAsked = AskFor(output, IID_IMediaPosition, second.put_void());
      secondDone.set_value();
    });
    // The wait must be bounded: the second request waits for the first, and the first is stopped
    // in this hook. The timeout is the expected outcome, and returning from the hook lets the
    // first finish and then the second.
    secondWhileFirstMade = secondDone.get_future().wait_for(kMoment);
  });
  ComPtr<IMediaSeeking> first;
  EXPECT_EQ(AskFor(output, IID_IMediaSeeking, first.put_void()), S_OK);
  other.join();
  EXPECT_EQ(secondWhileFirstMade, std::future_status::timeout);
  EXPECT_EQ(secondAsked, S_OK);
  EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
  ComPtr<IMediaPosition> firstsPosition;
  ASSERT_EQ(QueryInto(first.get(), IID_IMediaPosition, firstsPosition), S_OK);
  // A count of one live object could still hide a replaced one. Asking the first caller's object
  // for the same interface and getting the second caller's pointer shows that both hold the same
  // object.
  EXPECT_EQ(firstsPosition.get(), second.get());
}

}  // namespace
