// The transform frame's filter side: pin lookup, Pause and Stop with the stream hooks and the
// pins, the frame's default hooks, and the end of streaming at Stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "framework/object_identity.h"
#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/xform_test_filter.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_sample.h"

namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;
using testing::Contains;
using testing::Not;

// Long enough for a thread that is not held back to have finished; reached in a passing run
// only where the test shows that a thread is held back.
constexpr auto kMoment = 200ms;
// Never reached unless the code under test is broken.
constexpr auto kPatience = 10s;

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

TEST(XformFilter, HasTwoPinsBeforeEitherExists) {
  XformTestBench bench;
  const LONG live = LiveObjectCount.Load();
  EXPECT_EQ(bench->PinCount(), 2);
  EXPECT_EQ(bench->InputPin(), nullptr);
  EXPECT_EQ(bench->OutputPin(), nullptr);
  EXPECT_EQ(LiveObjectCount.Load(), live);
}

struct FindPinCase {
  const char* what;
  const WCHAR* id;
  HRESULT result;
  LONG index;  // of the pin handed out; -1 for none
};

void PrintTo(const FindPinCase& c, std::ostream* os) { *os << c.what; }

class FindPin : public testing::TestWithParam<FindPinCase> {};

TEST_P(FindPin, GivesThePinOfExactlyThatIdentifier) {
  const FindPinCase& c = GetParam();
  XformTestBench bench;
  IPin* pin = &bench.upstream;  // anything but null: a refusal must clear it
  const LONG count = bench->Count();
  EXPECT_EQ(bench->FindPin(c.id, &pin), c.result);
  if (c.index < 0) {
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(bench->InputPin(), nullptr);  // nothing looked up, nothing made
    EXPECT_EQ(bench->Count(), count);
    return;
  }
  ASSERT_NE(bench->OutputPin(), nullptr);  // both made by the first lookup
  EXPECT_EQ(pin, bench->PinAt(c.index)->PinInterface());
  EXPECT_EQ(bench->Count(), count + 1);  // the pin's reference is the filter's
  pin->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindPin,
    testing::Values(FindPinCase{"In gives the input pin", u"In", S_OK, 0},
                    FindPinCase{"Out gives the output pin", u"Out", S_OK, 1},
                    FindPinCase{"identifiers compare with case", u"in", VFW_E_NOT_FOUND, -1},
                    FindPinCase{"OUT is not Out", u"OUT", VFW_E_NOT_FOUND, -1},
                    FindPinCase{"a pin's name is not its identifier", u"Input", VFW_E_NOT_FOUND,
                                -1},
                    FindPinCase{"a longer identifier", u"Outer", VFW_E_NOT_FOUND, -1},
                    FindPinCase{"an empty identifier", u"", VFW_E_NOT_FOUND, -1},
                    FindPinCase{"no identifier", nullptr, E_POINTER, -1}));

TEST(XformFilter, FindPinWithoutAnOutPointer) {
  XformTestBench bench;
  EXPECT_EQ(bench->FindPin(u"In", nullptr), E_POINTER);
}

// The first and the second allocation of PinAt are the two pins.
class FindPinWithoutMemory : public testing::TestWithParam<int> {};

TEST_P(FindPinWithoutMemory, GivesNoPinAndLeavesNoneBehind) {
  XformTestBench bench;
  const LONG live = LiveObjectCount.Load();
  IPin* pin = &bench.upstream;
  FailNthNothrowNew(GetParam());
  EXPECT_EQ(bench->FindPin(u"Out", &pin), E_OUTOFMEMORY);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(bench->InputPin(), nullptr);
  EXPECT_EQ(bench->OutputPin(), nullptr);
  EXPECT_EQ(LiveObjectCount.Load(), live);
  // The next lookup tries again.
  ASSERT_EQ(bench->FindPin(u"Out", &pin), S_OK);
  EXPECT_EQ(pin, bench->OutputPin()->PinInterface());
  pin->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, FindPinWithoutMemory, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? "NoInputPin" : "NoOutputPin";
                         });

// Pause from stopped with both pins connected: OnStreamStart first, under the receive lock and
// before the output allocator is committed, then the pause step.
struct PauseCase {
  const char* what;
  HRESULT streamStart = S_OK;
  HRESULT commit = S_OK;  // the output allocator's answer
  HRESULT result = S_OK;
  FILTER_STATE state = State_Paused;
  int commits = 1;  // attempts on the output allocator
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.what; }

class PauseFromStopped : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseFromStopped, StartsStreamingBeforeTheOutputAllocatorIsCommitted) {
  const PauseCase& c = GetParam();
  XformTestBench bench;
  bench.ConnectBoth();
  bench->calls.Clear();
  bench->answers.streamStart = c.streamStart;
  bench.outputAllocator.commitResult = c.commit;
  bool committedBeforeStart = true;
  bench->answers.duringStreamStart = [&] {
    committedBeforeStart = Count(bench.outputAllocator.calls, "Commit") > 0;
  };
  EXPECT_EQ(bench->Pause(), c.result);
  EXPECT_FALSE(committedBeforeStart);
  EXPECT_EQ(bench->calls.Entries(), Calls{"OnStreamStart"});  // never OnStreamStop to undo it
  EXPECT_EQ(Count(bench.outputAllocator.calls, "Commit"), c.commits);
  FILTER_STATE state;
  ASSERT_EQ(bench->GetState(0, &state), S_OK);
  EXPECT_EQ(state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseFromStopped,
    testing::Values(PauseCase{.what = "streaming starts, then the pins are activated"},
                    PauseCase{.what = "a refused start stays stopped and commits nothing",
                              .streamStart = VFW_E_NO_ALLOCATOR,
                              .result = VFW_E_NO_ALLOCATOR,
                              .state = State_Stopped,
                              .commits = 0},
                    PauseCase{.what = "a failed activation stays stopped",
                              .commit = VFW_E_SIZENOTSET,
                              .result = VFW_E_SIZENOTSET,
                              .state = State_Stopped}));

TEST(XformFilter, RunAndPauseFromRunningStartStreamingOnlyOnce) {
  XformTestBench bench;
  bench.ConnectBoth();
  bench->calls.Clear();
  ASSERT_EQ(bench->Run(0), S_OK);
  ASSERT_EQ(bench->Pause(), S_OK);
  ASSERT_EQ(bench->Run(0), S_OK);
  EXPECT_EQ(bench->calls.Entries(), Calls{"OnStreamStart"});
  EXPECT_EQ(Count(bench.outputAllocator.calls, "Commit"), 1);
}

struct ShortPauseCase {
  const char* what;
  bool input;
  bool output;
};

void PrintTo(const ShortPauseCase& c, std::ostream* os) { *os << c.what; }

class PauseWithoutBothConnections : public testing::TestWithParam<ShortPauseCase> {};

TEST_P(PauseWithoutBothConnections, PausesWithoutStartingToStream) {
  const ShortPauseCase& c = GetParam();
  XformTestBench bench;
  if (c.input) bench.ConnectInput();
  bench->calls.Clear();
  EXPECT_EQ(bench->Pause(), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(bench->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_THAT(bench->calls.Entries(), testing::IsEmpty());
  EXPECT_EQ(bench.inputAllocator.calls, Calls{});
  // Pause makes no pins, and without an output pin there is no one to tell that nothing
  // will come.
  EXPECT_EQ(bench->InputPin() != nullptr, c.input);
  EXPECT_EQ(bench->EndOfStreamSent(), FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseWithoutBothConnections,
    testing::Values(ShortPauseCase{"no pins yet", false, false},
                    ShortPauseCase{"the input pin connected, the output pin not", true, false}));

// Nothing upstream, something downstream: the downstream filter hears once, until the next
// Stop, that no data will come.
TEST(XformFilter, PauseWithNothingUpstreamSendsEndOfStreamOnceUntilStop) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Input()->Disconnect(), S_OK);
  bench->calls.Clear();
  bench.downstream.endOfStreamResult = E_FAIL;  // not looked at

  struct Step {
    const char* what;
    std::function<HRESULT()> change;
    int endsOfStream;  // downstream, after the step
  };
  const Step steps[] = {
      {"Pause", [&] { return bench->Pause(); }, 1},
      {"Run", [&] { return bench->Run(0); }, 1},
      {"Pause again", [&] { return bench->Pause(); }, 1},
      {"Stop", [&] { return bench->Stop(); }, 1},
      {"Pause after Stop", [&] { return bench->Pause(); }, 2},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.change(), S_OK) << step.what;
    EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), step.endsOfStream) << step.what;
  }
  // No stream ever started: the output allocator was never committed.
  EXPECT_THAT(bench->calls.Entries(), Not(Contains("OnStreamStart")));
  EXPECT_EQ(Count(bench.outputAllocator.calls, "Commit"), 0);
}

// Pause with nothing upstream tells the downstream filter once that no data will come, and
// starts no stream: an end of stream or a sample that still reaches the unconnected input pin
// is refused, and nothing more goes downstream. Also when an earlier Pause from stopped began
// to start the stream and failed to activate the output pin (the filter stayed stopped, and
// was then reconnected without its upstream filter).
class PauseWithNothingUpstream : public testing::TestWithParam<bool> {};

TEST_P(PauseWithNothingUpstream, StartsNoStreamForTheUnconnectedInput) {
  const bool failedActivationFirst = GetParam();
  XformTestBench bench;
  bench.ConnectBoth();
  if (failedActivationFirst) {
    bench.outputAllocator.commitResult = VFW_E_SIZENOTSET;
    ASSERT_EQ(bench->Pause(), VFW_E_SIZENOTSET);
    FILTER_STATE state;
    ASSERT_EQ(bench->GetState(0, &state), S_OK);
    ASSERT_EQ(state, State_Stopped);
    bench.outputAllocator.commitResult = S_OK;
  }
  ASSERT_EQ(bench->Input()->Disconnect(), S_OK);
  ASSERT_EQ(bench->Pause(), S_OK);
  ASSERT_EQ(bench.downstream.CallCount("EndOfStream"), 1);  // Pause's own
  bench->calls.Clear();

  FakeSample other;  // another stream's sample would be passed on whole
  other.data = {1, 2};
  other.streamId = 1;
  EXPECT_EQ(bench->Input()->EndOfStream(), VFW_E_WRONG_STATE);
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&other), VFW_E_WRONG_STATE);
  EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), 1) << "end of stream went down twice";
  EXPECT_EQ(bench.downstream.CallCount("Receive"), 0);
  EXPECT_THAT(bench->calls.Entries(), testing::IsEmpty());
  EXPECT_EQ(other.RefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PauseWithNothingUpstream, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterAFailedActivation" : "NeverStarted";
                         });

struct StopCase {
  const char* what;
  enum Connected { kNone, kInput, kBoth } connected = kBoth;
  bool run = false;  // stopped from running rather than paused
  HRESULT streamStop = S_OK;
  HRESULT result = S_OK;
  bool stops = true;  // reaches State_Stopped
  bool streamHooks = true;  // OnStreamStop called, both pins deactivated
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class Stop : public testing::TestWithParam<StopCase> {};

TEST_P(Stop, DeactivatesThePinsAroundOnStreamStop) {
  const StopCase& c = GetParam();
  XformTestBench bench;
  if (c.connected != StopCase::kNone) bench.ConnectInput();
  if (c.connected == StopCase::kBoth) bench.ConnectOutput();
  ASSERT_EQ(c.run ? bench->Run(0) : bench->Pause(), S_OK);
  bench->calls.Clear();
  bench.inputAllocator.calls.clear();
  bench.outputAllocator.calls.clear();
  bench->answers.streamStop = c.streamStop;
  bool deactivatedFirst = false;
  bench->answers.duringStreamStop = [&] {
    deactivatedFirst = bench.inputAllocator.calls == Calls{"Decommit"} &&
                       bench.outputAllocator.calls == Calls{"Decommit"};
  };

  EXPECT_EQ(bench->Stop(), c.result);
  FILTER_STATE state;
  ASSERT_EQ(bench->GetState(0, &state), S_OK);
  EXPECT_EQ(state, c.stops ? State_Stopped : (c.run ? State_Running : State_Paused));
  const Calls decommitted = c.streamHooks ? Calls{"Decommit"} : Calls{};
  EXPECT_EQ(bench.inputAllocator.calls, decommitted);
  EXPECT_EQ(bench.outputAllocator.calls, decommitted);
  EXPECT_EQ(bench->calls.Entries(), c.streamHooks ? Calls{"OnStreamStop"} : Calls{});
  EXPECT_EQ(deactivatedFirst, c.streamHooks);  // both deactivated before OnStreamStop
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stop,
    testing::Values(
        StopCase{.what = "both pins connected, paused"},
        StopCase{.what = "both pins connected, running", .run = true},
        StopCase{.what = "a failing OnStreamStop keeps the paused state, pins deactivated",
                 .streamStop = E_FAIL,
                 .result = E_FAIL,
                 .stops = false},
        StopCase{.what = "a failing OnStreamStop keeps the running state, pins deactivated",
                 .run = true,
                 .streamStop = VFW_E_WRONG_STATE,
                 .result = VFW_E_WRONG_STATE,
                 .stops = false},
        StopCase{.what = "the output pin unconnected: only the state changes",
                 .connected = StopCase::kInput,
                 .streamHooks = false},
        StopCase{.what = "no pins: only the state changes",
                 .connected = StopCase::kNone,
                 .streamHooks = false}));

TEST(XformFilter, StopWhenStoppedDoesNothing) {
  XformTestBench bench;
  bench.ConnectBoth();
  bench->calls.Clear();
  EXPECT_EQ(bench->Stop(), S_OK);
  EXPECT_THAT(bench->calls.Entries(), testing::IsEmpty());
  EXPECT_THAT(bench.inputAllocator.calls, testing::IsEmpty());
}

// Stop while a Receive runs (on this thread, held in HandleSample): the Stop's thread
// deactivates the input pin at once, then waits for the receive lock, and only then deactivates
// the output pin. The decommits of the two allocators show where it is.
TEST(XformFilter, StopLetsTheUpstreamSideGoAndWaitsForTheReceiveBeforeTheOutput) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Pause(), S_OK);
  std::promise<void> inputDecommitted;
  std::promise<void> outputDecommitted;
  std::future<void> inputSeen = inputDecommitted.get_future();
  std::future<void> outputSeen = outputDecommitted.get_future();
  bench.inputAllocator.onDecommit = [&] { inputDecommitted.set_value(); };
  bench.outputAllocator.onDecommit = [&] { outputDecommitted.set_value(); };
  std::future_status inputWhileReceiving = std::future_status::deferred;
  std::future_status outputWhileReceiving = std::future_status::deferred;
  HRESULT stopped = E_ABORT;
  std::thread stopper;
  bench->answers.duringSample = [&] {
    stopper = std::thread([&] { stopped = bench->Stop(); });
    inputWhileReceiving = inputSeen.wait_for(kPatience);
    outputWhileReceiving = outputSeen.wait_for(kMoment);
  };
  FakeSample sample;
  sample.data = {1, 2};
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&sample), S_OK);
  stopper.join();
  EXPECT_EQ(inputWhileReceiving, std::future_status::ready);
  EXPECT_EQ(outputWhileReceiving, std::future_status::timeout);
  EXPECT_EQ(outputSeen.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(stopped, S_OK);
  bench.inputAllocator.onDecommit = nullptr;
  bench.outputAllocator.onDecommit = nullptr;
}

// Once Stop has deactivated the output pin, nothing more reaches the filter's handlers: not
// when OnStreamStop failed and the filter stays paused or running, not a Run or a Pause after
// that; only a Stop that succeeds and a new start of streaming open the stream again.
class AfterAFailedStop : public testing::TestWithParam<bool> {};

TEST_P(AfterAFailedStop, NothingReachesTheFilterUntilStreamingStartsAgain) {
  const bool fromRunning = GetParam();
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(fromRunning ? bench->Run(0) : bench->Pause(), S_OK);
  bench->answers.streamStop = E_FAIL;
  ASSERT_EQ(bench->Stop(), E_FAIL);
  bench->calls.Clear();

  FakeSample sample;
  sample.data = {1, 2};
  struct Step {
    const char* what;
    std::function<HRESULT()> change;
  };
  const Step steps[] = {{"as it stands", [] { return S_OK; }},
                        {"after Pause", [&] { return bench->Pause(); }},
                        {"after Run", [&] { return bench->Run(0); }}};
  for (const Step& step : steps) {
    ASSERT_EQ(step.change(), S_OK) << step.what;
    EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&sample), VFW_E_WRONG_STATE) << step.what;
    EXPECT_EQ(bench->Input()->EndOfStream(), VFW_E_WRONG_STATE) << step.what;
  }
  EXPECT_THAT(bench->calls.Entries(), testing::IsEmpty());
  EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), 0);

  bench->answers.streamStop = S_OK;
  ASSERT_EQ(bench->Stop(), S_OK);
  ASSERT_EQ(bench->Pause(), S_OK);
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&sample), S_OK);
  EXPECT_THAT(bench->calls.Entries(), Contains("HandleSample"));
  EXPECT_EQ(sample.RefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AfterAFailedStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "FromRunning" : "FromPaused";
                         });

// A Receive and an EndOfStream that come after the output pin was deactivated and before the
// state is set: they run inside OnStreamStop, which Stop calls between the two, on the
// receive lock it holds (which is re-entrant), as a streaming thread waiting for that lock
// would run once it got it.
TEST(XformFilter, StreamCallsBetweenTheOutputDeactivationAndTheStoppedStateAreRefused) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Pause(), S_OK);
  bench->calls.Clear();
  FakeSample sample;
  sample.data = {1, 2};
  HRESULT received = S_OK;
  HRESULT ended = S_OK;
  bench->answers.duringStreamStop = [&] {
    received = bench->Input()->MemInputPin()->Receive(&sample);
    ended = bench->Input()->EndOfStream();
  };
  ASSERT_EQ(bench->Stop(), S_OK);
  EXPECT_EQ(received, VFW_E_WRONG_STATE);
  EXPECT_EQ(ended, VFW_E_WRONG_STATE);
  EXPECT_EQ(bench->calls.Entries(), Calls{"OnStreamStop"});
  EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), 0);
}

// A refused type change that comes after Stop has deactivated the input pin and before it
// takes the receive lock: a streaming thread delivers it from the input allocator's decommit,
// which Deactivate calls right after its own clear. The error belongs to the stream that Stop
// ends; the next run takes samples again.
TEST(XformFilter, ARefusedTypeChangeWhileStopWaitsForTheStreamDoesNotOutliveTheStop) {
  XformTestBench bench;
  bench.ConnectBoth();
  ASSERT_EQ(bench->Pause(), S_OK);
  MediaTypeValue changed;
  ASSERT_TRUE(FillMediaType(&changed, BenchInputType()));
  FakeSample changing;
  changing.CarryType(changed);
  HRESULT refused = S_OK;
  bench.inputAllocator.onDecommit = [&] {
    bench->answers.acceptInput = VFW_E_TYPE_NOT_ACCEPTED;
    std::thread streaming([&] { refused = bench->Input()->MemInputPin()->Receive(&changing); });
    streaming.join();
    bench->answers.acceptInput = S_OK;
  };
  ASSERT_EQ(bench->Stop(), S_OK);
  bench.inputAllocator.onDecommit = nullptr;
  ASSERT_EQ(refused, VFW_E_INVALIDMEDIATYPE) << "the sample was refused inside the gap";

  ASSERT_EQ(bench->Run(0), S_OK);
  FakeSample plain;
  plain.data = {1, 2};
  EXPECT_EQ(bench->Input()->MemInputPin()->Receive(&plain), S_OK);
  EXPECT_EQ(bench->Input()->EndOfStream(), S_OK);
  EXPECT_EQ(bench.downstream.CallCount("EndOfStream"), 1);
  EXPECT_EQ(changing.RefCount(), 0);
  EXPECT_EQ(plain.RefCount(), 0);
}

// The frame's defaults, on a filter whose pins do not exist yet. Each row's call holds the
// locks the hook requires, as the frame's callers do.
struct DefaultCase {
  const char* what;
  std::function<HRESULT(XformTestFilter&)> call;
  HRESULT result;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.what; }

class FrameDefaults : public testing::TestWithParam<DefaultCase> {};

TEST_P(FrameDefaults, AnswerWithoutAnyPin) {
  XformTestBench bench;
  EXPECT_EQ(GetParam().call(*bench.filter), GetParam().result);
  EXPECT_EQ(bench->InputPin(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameDefaults,
    testing::Values(
        DefaultCase{"TransformSample is never the frame's",
                    [](XformTestFilter& f) { return f.TransformSample(nullptr, nullptr); },
                    E_UNEXPECTED},
        DefaultCase{"OnQuality leaves the message to go upstream",
                    [](XformTestFilter& f) { return f.OnQuality(Quality{}); }, S_FALSE},
        DefaultCase{"OnTypeSet",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.FilterLock());
                      MediaTypeValue type;
                      return f.OnTypeSet(PINDIR_INPUT, &type);
                    },
                    S_OK},
        DefaultCase{"OnConnectCheck",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.FilterLock());
                      return f.OnConnectCheck(PINDIR_OUTPUT, nullptr);
                    },
                    S_OK},
        DefaultCase{"OnConnectBreak",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.FilterLock());
                      return f.OnConnectBreak(PINDIR_INPUT);
                    },
                    S_OK},
        DefaultCase{"OnConnectComplete",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.FilterLock());
                      return f.OnConnectComplete(PINDIR_OUTPUT, nullptr);
                    },
                    S_OK},
        DefaultCase{"HandleEndOfStream without an output pin",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.ReceiveLock());
                      return f.HandleEndOfStream();
                    },
                    S_OK},
        DefaultCase{"HandleBeginFlush without an output pin",
                    [](XformTestFilter& f) {
                      ScopedLock hold(f.FilterLock());
                      return f.HandleBeginFlush();
                    },
                    S_OK},
        DefaultCase{"HandleNewSegment without an output pin",
                    [](XformTestFilter& f) { return f.HandleNewSegment(0, 10, 1.0); }, S_OK}));

// With the pins made but the output unconnected, the stream handlers' defaults pass the event
// to the output pin, which has no one to give it to.
TEST(XformFilter, DefaultStreamHandlersReportAnUnconnectedOutput) {
  XformTestBench bench;
  bench.ConnectInput();
  XformTestFilter& filter = *bench.filter;
  EXPECT_EQ(filter.Input()->NewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
  ScopedLock hold(filter.ReceiveLock());
  EXPECT_EQ(filter.HandleEndOfStream(), VFW_E_NOT_CONNECTED);
}

TEST(XformFilter, DestructionTakesBothPinsAndThePassThroughObject) {
  const LONG live = LiveObjectCount.Load();
  const LONG standin = StandinTestLiveObjects();
  {
    XformTestBench bench;
    bench.ConnectBoth();
    ComPtr<IUnknown> seeking;
    ASSERT_EQ(bench->Output()->PinInterface()->QueryInterface(IID_IMediaSeeking,
                                                              seeking.put_void()),
              S_OK);
    EXPECT_EQ(LiveObjectCount.Load(), live + 3);  // the filter and its two pins
    EXPECT_EQ(StandinTestLiveObjects(), standin + 1);
  }
  EXPECT_EQ(LiveObjectCount.Load(), live);
  EXPECT_EQ(StandinTestLiveObjects(), standin);
}

}  // namespace
