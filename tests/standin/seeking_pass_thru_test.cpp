// The seeking pass-through object: every IMediaSeeking and IMediaPosition call carried to the
// pin upstream of the input pin it was given, the codes when that is impossible, the unit
// conversion of IMediaPosition, Init, and aggregation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "standin/test_control.h"
#include "tests/support/failing_new.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/fake_seeking.h"
#include "tests/support/record_printing.h"

namespace {

// Puts a pass-through object from CoCreateInstance between fake pins and compares what the caller
// passes and receives with what the fake seeking interface recorded. The fixture links input pin,
// upstream pin and FakeSeeking; a test sets answers in the fake's fields, calls through `seeking`
// or `position`, and reads `upstream.calls`. The table-driven tests that count calls per row clear
// that list first, so each count belongs to one row. Tests outside the fixture make their own
// object, for states SetUp has already passed: not yet initialised, aggregated, or not created for
// lack of memory.
constexpr GUID kFrames = MakeGuid("7B785570-8C82-11CF-BC0C-00AA00AC74F6");
// A success code of no meaning, so that a result passed on unchanged is told from S_OK.
constexpr HRESULT kUpstreamAnswer = MakeResult(0x00040999u);

// An input pin connected to an upstream output pin whose IMediaSeeking records every call, and
// a pass-through object initialised with the input pin.
class PassThruTest : public testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown, which
  // therefore has to cope with interface pointers that are still null.
  void SetUp() override {
    upstreamPin.seeking = &upstream;
    inputPin.connectedTo.assign(&upstreamPin);
    ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ISeekingPassThru, passThru.put_void()),
              S_OK);
    // FALSE asks for no rendering support; TRUE is refused with E_NOTIMPL, as
    // BeforeInitItAnswersUnexpected checks.
    ASSERT_EQ(passThru->Init(FALSE, &inputPin), S_OK);
    // Both interfaces belong to the one object, so a time format set through `seeking` also
    // matters to calls made through `position`.
    ASSERT_EQ(QueryInto(passThru.get(), IID_IMediaSeeking, seeking), S_OK);
    ASSERT_EQ(QueryInto(passThru.get(), IID_IMediaPosition, position), S_OK);
  }
  // The interface pointers and the connection have to go before the counts are read, or their own
  // references would show up as leaks. That is why this is not left to the members' destructors,
  // which run later.
  void TearDown() override {
    seeking.reset();
    position.reset();
    passThru.reset();
    inputPin.connectedTo.reset();
    // Every reference the object took on the pins and the seeking interface was given back.
    EXPECT_EQ(upstream.RefCount(), 0);
    EXPECT_EQ(upstreamPin.RefCount(), 0);
    EXPECT_EQ(inputPin.RefCount(), 0);
  }

  // The fakes are declared before the pointers to them. Members are destroyed in reverse order, so
  // a pointer still set at the end is released while the object it refers to exists.
  FakeSeeking upstream;
  FakePin upstreamPin{PINDIR_OUTPUT};
  FakePin inputPin{PINDIR_INPUT};
  ComPtr<ISeekingPassThru> passThru;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaPosition> position;
};

// One IMediaSeeking method called through the object: what reaches upstream, and what comes
// back.
struct SeekingCase {
  // Has to match the name FakeSeeking records for the call, because the test loop compares the
  // two; it also labels the trace.
  const char* method;
  // Calls the method on `s` and checks, against what `up` answered and recorded, that the
  // arguments went up unchanged and the answer came back.
  std::function<HRESULT(IMediaSeeking* s, FakeSeeking& up)> call;
};

// Each row makes one call and returns its result, which the loop compares with kUpstreamAnswer. An
// object that turned any success into S_OK would fail every row.
TEST_F(PassThruTest, EveryMediaSeekingMethodIsCarriedUpstream) {
  upstream.result = kUpstreamAnswer;
  upstream.capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  upstream.timeFormat = kFrames;
  // Every position-like field gets a number of its own, so an object that asked upstream for the
  // wrong one, say the stop position for the duration, would return 1002 where 1001 is expected.
  upstream.duration = 1001;
  upstream.stop = 1002;
  upstream.current = 1003;
  upstream.earliest = 1004;
  upstream.latest = 1005;
  upstream.preroll = 1006;
  upstream.converted = 1007;
  upstream.rate = 0.75;
  const SeekingCase kCases[] = {
      {"GetCapabilities", [](IMediaSeeking* s, FakeSeeking& up) {
         DWORD caps = 0;
         const HRESULT hr = s->GetCapabilities(&caps);
         EXPECT_EQ(caps, up.capabilities);
         return hr;
       }},
      {"CheckCapabilities", [](IMediaSeeking* s, FakeSeeking& up) {
         DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards;
         const HRESULT hr = s->CheckCapabilities(&caps);
         // The mask works in both directions. Two bits go up, absolute and forwards; upstream has
         // absolute and duration, so only the bit common to both, absolute, is left in `caps`.
         EXPECT_EQ(up.calls.back().value, AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards);
         EXPECT_EQ(caps, AM_SEEKING_CanSeekAbsolute);
         return hr;
       }},
      {"IsFormatSupported", [](IMediaSeeking* s, FakeSeeking& up) {
         const HRESULT hr = s->IsFormatSupported(&kFrames);
         EXPECT_EQ(up.calls.back().format, kFrames);
         return hr;
       }},
      {"QueryPreferredFormat", [](IMediaSeeking* s, FakeSeeking&) {
         GUID format = GUID_NULL;
         const HRESULT hr = s->QueryPreferredFormat(&format);
         EXPECT_EQ(format, kFrames);
         return hr;
       }},
      {"GetTimeFormat", [](IMediaSeeking* s, FakeSeeking&) {
         GUID format = GUID_NULL;
         const HRESULT hr = s->GetTimeFormat(&format);
         EXPECT_EQ(format, kFrames);
         return hr;
       }},
      {"IsUsingTimeFormat", [](IMediaSeeking* s, FakeSeeking& up) {
         // Asks about media time while upstream is set to frames, so the recorded format can only
         // match if the caller's argument was passed on.
         const HRESULT hr = s->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME);
         EXPECT_EQ(up.calls.back().format, TIME_FORMAT_MEDIA_TIME);
         return hr;
       }},
      {"SetTimeFormat", [](IMediaSeeking* s, FakeSeeking& up) {
         const HRESULT hr = s->SetTimeFormat(&kFrames);
         EXPECT_EQ(up.calls.back().format, kFrames);
         return hr;
       }},
      {"GetDuration", [](IMediaSeeking* s, FakeSeeking&) {
         LONGLONG value = 0;
         const HRESULT hr = s->GetDuration(&value);
         EXPECT_EQ(value, 1001);
         return hr;
       }},
      {"GetStopPosition", [](IMediaSeeking* s, FakeSeeking&) {
         LONGLONG value = 0;
         const HRESULT hr = s->GetStopPosition(&value);
         EXPECT_EQ(value, 1002);
         return hr;
       }},
      {"GetCurrentPosition", [](IMediaSeeking* s, FakeSeeking&) {
         LONGLONG value = 0;
         const HRESULT hr = s->GetCurrentPosition(&value);
         EXPECT_EQ(value, 1003);
         return hr;
       }},
      {"ConvertTimeFormat", [](IMediaSeeking* s, FakeSeeking& up) {
         LONGLONG target = 0;
         const HRESULT hr = s->ConvertTimeFormat(&target, &kFrames, 4242, nullptr);
         // 1007 is the fake's preset `converted`, not something worked out from 4242; the row
         // checks the passing of arguments and answer, not arithmetic.
         EXPECT_EQ(target, 1007);
         EXPECT_EQ(up.calls.back().value, 4242);
         EXPECT_EQ(up.calls.back().format, kFrames);
         EXPECT_EQ(up.calls.back().second, nullptr);  // the current format, as the caller asked
         return hr;
       }},
      {"SetPositions", [](IMediaSeeking* s, FakeSeeking& up) {
         LONGLONG current = 500;
         LONGLONG stop = 900;
         // The two positions carry different flags and values, so an object that swapped current
         // and stop, or used one flag for both, would be noticed.
         const HRESULT hr = s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                            AM_SEEKING_IncrementalPositioning);
         const FakeSeeking::Call& seen = up.calls.back();
         // The caller's own variables, so that positions written back reach it.
         EXPECT_EQ(seen.first, &current);
         EXPECT_EQ(seen.second, &stop);
         // The record keeps the 500 that went up, although by now `current` itself has been
         // overwritten with upstream's 1003.
         EXPECT_EQ(seen.value, 500);
         EXPECT_EQ(seen.secondValue, 900);
         EXPECT_EQ(seen.flags, AM_SEEKING_AbsolutePositioning);
         EXPECT_EQ(seen.secondFlags, AM_SEEKING_IncrementalPositioning);
         EXPECT_EQ(current, 1003);
         return hr;
       }},
      {"GetPositions", [](IMediaSeeking* s, FakeSeeking& up) {
         LONGLONG current = 0;
         const HRESULT hr = s->GetPositions(&current, nullptr);
         EXPECT_EQ(current, 1003);
         EXPECT_EQ(up.calls.back().second, nullptr);  // an optional pointer goes up as it is
         return hr;
       }},
      {"GetAvailable", [](IMediaSeeking* s, FakeSeeking&) {
         LONGLONG earliest = 0;
         LONGLONG latest = 0;
         const HRESULT hr = s->GetAvailable(&earliest, &latest);
         EXPECT_EQ(earliest, 1004);
         EXPECT_EQ(latest, 1005);
         return hr;
       }},
      {"SetRate", [](IMediaSeeking* s, FakeSeeking& up) {
         const HRESULT hr = s->SetRate(1.5);
         EXPECT_EQ(up.calls.back().rate, 1.5);
         return hr;
       }},
      {"GetRate", [](IMediaSeeking* s, FakeSeeking&) {
         double rate = 0;
         const HRESULT hr = s->GetRate(&rate);
         EXPECT_EQ(rate, 0.75);
         return hr;
       }},
      {"GetPreroll", [](IMediaSeeking* s, FakeSeeking&) {
         LONGLONG value = 0;
         const HRESULT hr = s->GetPreroll(&value);
         EXPECT_EQ(value, 1006);
         return hr;
       }},
  };
  // Clearing the list before each row lets the size check mean exactly one upstream call per
  // method, with no additional question such as a format check.
  for (const SeekingCase& c : kCases) {
    SCOPED_TRACE(c.method);
    upstream.calls.clear();
    EXPECT_EQ(c.call(seeking.get(), upstream), kUpstreamAnswer);
    // Fatal on purpose: the next line indexes the first element, which has to exist.
    ASSERT_EQ(upstream.calls.size(), 1u);
    EXPECT_EQ(upstream.calls[0].method, c.method);
  }
}

// Both outputs start at -1, a value upstream does not report. A write despite the failure would
// leave 5 in `duration`, or 5e-7 in `seconds` after conversion.
TEST_F(PassThruTest, AFailureUpstreamComesBackUnchangedAndWritesNothing) {
  upstream.result = VFW_E_WRONG_STATE;
  upstream.duration = 5;
  LONGLONG duration = -1;
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_WRONG_STATE);
  EXPECT_EQ(duration, -1);
  REFTIME seconds = -1;
  EXPECT_EQ(position->get_Duration(&seconds), VFW_E_WRONG_STATE);
  EXPECT_EQ(seconds, -1);
}

// One IMediaPosition method: what it is carried out as upstream.
struct PositionCase {
  // Only a label for the trace, so it may carry a remark such as "able"; the name compared with
  // the record is `upstreamMethod`.
  const char* method;
  const char* upstreamMethod;  // null: nothing goes upstream
  std::function<HRESULT(IMediaPosition* p, FakeSeeking& up)> call;
  HRESULT expected;
};

// The calls upstream besides the pass-through's asking which time format it counts in.
std::vector<FakeSeeking::Call> CallsBesidesTheFormatCheck(const FakeSeeking& upstream) {
  // The tests do not fix whether or how often the object asks for the format. Leaving those
  // questions out lets them demand exactly one remaining call either way.
  std::vector<FakeSeeking::Call> calls;
  for (const FakeSeeking::Call& call : upstream.calls) {
    // Made into a std::string so that the text is compared and not the address of a literal.
    if (std::string(call.method) != "IsUsingTimeFormat") calls.push_back(call);
  }
  return calls;
}

// Ten million 100-ns units make a second, so each row checks the value in seconds on one side and
// in units on the other. The rows run in order on one fake, and some change its capabilities for
// themselves.
TEST_F(PassThruTest, MediaPositionIsCarriedOutThroughUpstreamSeeking) {
  upstream.duration = 25'000'000;  // 2.5 s
  upstream.current = 1;            // 100 ns
  upstream.stop = 70'000'000;      // 7 s
  upstream.preroll = 5'000'000;    // 0.5 s
  upstream.rate = 2.0;
  const PositionCase kCases[] = {
      {"get_Duration", "GetDuration", [](IMediaPosition* p, FakeSeeking&) {
         REFTIME t = 0;
         const HRESULT hr = p->get_Duration(&t);
         EXPECT_EQ(t, 2.5);
         return hr;
       }, S_OK},
      {"get_CurrentPosition", "GetCurrentPosition", [](IMediaPosition* p, FakeSeeking&) {
         REFTIME t = 0;
         const HRESULT hr = p->get_CurrentPosition(&t);
         // 1e-7 has no exact binary form, so a few units in the last place are allowed. 2.5, 7.0
         // and 0.5 are exact, and their rows compare for equality.
         EXPECT_DOUBLE_EQ(t, 1e-7);
         return hr;
       }, S_OK},
      {"get_StopTime", "GetStopPosition", [](IMediaPosition* p, FakeSeeking&) {
         REFTIME t = 0;
         const HRESULT hr = p->get_StopTime(&t);
         EXPECT_EQ(t, 7.0);
         return hr;
       }, S_OK},
      {"get_PrerollTime", "GetPreroll", [](IMediaPosition* p, FakeSeeking&) {
         REFTIME t = 0;
         const HRESULT hr = p->get_PrerollTime(&t);
         EXPECT_EQ(t, 0.5);
         return hr;
       }, S_OK},
      {"put_CurrentPosition", "SetPositions", [](IMediaPosition* p, FakeSeeking& up) {
         const HRESULT hr = p->put_CurrentPosition(1.25);
         const FakeSeeking::Call& seen = up.calls.back();
         // 1.25 s times 10'000'000 is 12'500'000. The stop side goes up as a null pointer with
         // NoPositioning, so moving the current position leaves the stop position alone.
         EXPECT_EQ(seen.value, 12'500'000);
         EXPECT_EQ(seen.flags, AM_SEEKING_AbsolutePositioning);
         EXPECT_EQ(seen.second, nullptr);
         EXPECT_EQ(seen.secondFlags, AM_SEEKING_NoPositioning);
         return hr;
       }, S_OK},
      {"put_StopTime", "SetPositions", [](IMediaPosition* p, FakeSeeking& up) {
         const HRESULT hr = p->put_StopTime(3.0);
         const FakeSeeking::Call& seen = up.calls.back();
         // The mirror image of the row above: the current side is null with NoPositioning, and 3.0
         // s arrives as 30'000'000 on the stop side.
         EXPECT_EQ(seen.first, nullptr);
         EXPECT_EQ(seen.flags, AM_SEEKING_NoPositioning);
         EXPECT_EQ(seen.secondValue, 30'000'000);
         EXPECT_EQ(seen.secondFlags, AM_SEEKING_AbsolutePositioning);
         return hr;
       }, S_OK},
      {"put_Rate", "SetRate", [](IMediaPosition* p, FakeSeeking& up) {
         const HRESULT hr = p->put_Rate(0.5);
         // A rate has no unit, so it goes up as given, without the factor used for times.
         EXPECT_EQ(up.calls.back().rate, 0.5);
         return hr;
       }, S_OK},
      {"get_Rate", "GetRate", [](IMediaPosition* p, FakeSeeking&) {
         double rate = 0;
         const HRESULT hr = p->get_Rate(&rate);
         EXPECT_EQ(rate, 2.0);
         return hr;
       }, S_OK},
      {"CanSeekForward, able", "GetCapabilities", [](IMediaPosition* p, FakeSeeking& up) {
         // One direction's bit is set at a time, so testing the wrong bit gives the wrong answer
         // in both the able and the unable row.
         up.capabilities = AM_SEEKING_CanSeekForwards;
         // 7 is neither OATRUE (-1) nor OAFALSE (0), so an answer that was not written is noticed.
         LONG answer = 7;
         const HRESULT hr = p->CanSeekForward(&answer);
         EXPECT_EQ(answer, OATRUE);
         return hr;
       }, S_OK},
      {"CanSeekForward, unable", "GetCapabilities", [](IMediaPosition* p, FakeSeeking& up) {
         up.capabilities = AM_SEEKING_CanSeekBackwards;
         LONG answer = 7;
         const HRESULT hr = p->CanSeekForward(&answer);
         EXPECT_EQ(answer, OAFALSE);
         return hr;
       }, S_OK},
      {"CanSeekBackward, able", "GetCapabilities", [](IMediaPosition* p, FakeSeeking& up) {
         up.capabilities = AM_SEEKING_CanSeekBackwards;
         LONG answer = 7;
         const HRESULT hr = p->CanSeekBackward(&answer);
         EXPECT_EQ(answer, OATRUE);
         return hr;
       }, S_OK},
      {"CanSeekBackward, unable", "GetCapabilities", [](IMediaPosition* p, FakeSeeking& up) {
         up.capabilities = AM_SEEKING_CanSeekForwards;
         LONG answer = 7;
         const HRESULT hr = p->CanSeekBackward(&answer);
         EXPECT_EQ(answer, OAFALSE);
         return hr;
       }, S_OK},
      {"put_PrerollTime", nullptr, [](IMediaPosition* p, FakeSeeking&) {
         return p->put_PrerollTime(1.0);
       }, E_NOTIMPL},
      {"GetTypeInfoCount", nullptr, [](IMediaPosition* p, FakeSeeking&) {
         // Starts at 9 to show that the count is set to 0 even though the call is refused.
         UINT count = 9;
         const HRESULT hr = p->GetTypeInfoCount(&count);
         EXPECT_EQ(count, 0u);
         return hr;
       }, E_NOTIMPL},
      {"GetTypeInfo", nullptr, [](IMediaPosition* p, FakeSeeking&) {
         // Some non-null address, used only to see that the refusal overwrites it with null; it is
         // not dereferenced here.
         ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&p);
         const HRESULT hr = p->GetTypeInfo(0, 0, &info);
         EXPECT_EQ(info, nullptr);
         return hr;
       }, E_NOTIMPL},
      {"GetIDsOfNames", nullptr, [](IMediaPosition* p, FakeSeeking&) {
         return p->GetIDsOfNames(IID_IMediaPosition, nullptr, 0, 0, nullptr);
       }, E_NOTIMPL},
      {"Invoke", nullptr, [](IMediaPosition* p, FakeSeeking&) {
         return p->Invoke(0, IID_IMediaPosition, 0, 0, nullptr, nullptr, nullptr, nullptr);
       }, E_NOTIMPL},
  };
  for (const PositionCase& c : kCases) {
    SCOPED_TRACE(c.method);
    upstream.calls.clear();
    EXPECT_EQ(c.call(position.get(), upstream), c.expected);
    const std::vector<FakeSeeking::Call> calls = CallsBesidesTheFormatCheck(upstream);
    if (c.upstreamMethod) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(std::string(calls[0].method), c.upstreamMethod);
    } else {
      // Looks at the unfiltered list, so for these methods even a question about the time format
      // would fail the test.
      EXPECT_TRUE(upstream.calls.empty());
    }
  }
}

TEST_F(PassThruTest, SecondsConvertToTheNearestHundredNanoseconds) {
  struct Case {
    const char* what;
    REFTIME seconds;
    HRESULT expected;
    LONGLONG units;  // what reaches upstream
  };
  // The scaled value is rounded, not cut off: 0.51e-7 s is 0.51 units and becomes 1, while 0.49
  // becomes 0. An hour is 36'000'000'000 units, more than 32 bits hold. 1e12 s would be 1e19
  // units, above the 64-bit maximum of about 9.22e18, so it is refused, as are NaN and infinity.
  // In refused rows `units` is not used.
  const Case kCases[] = {
      {"0.1 s, not exact in binary", 0.1, S_OK, 1'000'000},
      {"one unit", 1e-7, S_OK, 1},
      {"just under half a unit", 0.49e-7, S_OK, 0},
      {"just over half a unit", 0.51e-7, S_OK, 1},
      {"a negative time", -2.25, S_OK, -22'500'000},
      {"an hour", 3600.0, S_OK, 36'000'000'000},
      {"beyond 64 bits of units", 1e12, E_INVALIDARG, 0},
      {"far below", -1e12, E_INVALIDARG, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), E_INVALIDARG, 0},
      {"infinity", std::numeric_limits<double>::infinity(), E_INVALIDARG, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    upstream.calls.clear();
    EXPECT_EQ(position->put_CurrentPosition(c.seconds), c.expected);
    if (c.expected == S_OK) {
      const std::vector<FakeSeeking::Call> calls = CallsBesidesTheFormatCheck(upstream);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].value, c.units);
      // And back: what upstream reports in units reads as the same number of seconds.
      upstream.current = c.units;
      REFTIME back = 0;
      EXPECT_EQ(position->get_CurrentPosition(&back), S_OK);
      // Compared with the units sent, not with `c.seconds`, because rounding loses the rest:
      // 0.49e-7 s went up as 0 and reads back as 0.
      EXPECT_DOUBLE_EQ(back, static_cast<double>(c.units) / 1e7);
    } else {
      // The refusal comes before any upstream call, the format question included.
      EXPECT_TRUE(upstream.calls.empty());
    }
  }
}

// Seconds are media time whatever format the upstream pin counts in: a client may set frames
// through this very object's IMediaSeeking, and its IMediaPosition must still speak seconds.
// Either the upstream pin's own conversion is used (its answer is `converted`) or the call is
// refused; a count of frames read as 100-ns units is neither.
TEST_F(PassThruTest, SecondsStaySecondsWhileUpstreamCountsInFrames) {
  ASSERT_EQ(seeking->SetTimeFormat(&kFrames), S_OK);
  // Set directly as well, so that the fake reports frames whatever its own SetTimeFormat does with
  // the argument.
  upstream.timeFormat = kFrames;
  // 110'250 / 44'100 is 2.5. The same number taken as 100-ns units would be 0.011025 s, which is
  // the mistake looked for here.
  upstream.duration = 110'250;  // frames: 2.5 s at 44.1 kHz

  upstream.calls.clear();
  upstream.converted = 25'000'000;  // what the upstream pin makes of 110'250 frames
  REFTIME seconds = -1;
  HRESULT hr = position->get_Duration(&seconds);
  // A refusal is acceptable too, so the value is checked only on success.
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(seconds, 2.5) << "110'250 frames read as 100-ns units";
  }

  upstream.calls.clear();
  upstream.converted = 44'100;  // what the upstream pin makes of 1 s
  hr = position->put_CurrentPosition(1.0);
  // Points into `upstream.calls`, so it stays valid only while nothing more is recorded; no call
  // upstream follows the search.
  const FakeSeeking::Call* seek = nullptr;
  // Searches instead of counting, because format questions and conversions may be recorded around
  // the seek.
  for (const FakeSeeking::Call& call : upstream.calls) {
    if (call.method == "SetPositions") seek = &call;
  }
  if (SUCCEEDED(hr)) {
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(seek->value, 44'100) << "1 s asked for as frame 10'000'000";
  } else {
    // A refused call must not have moved the upstream position first.
    EXPECT_EQ(seek, nullptr);
  }
}

// SetPositions and GetPositions are not in the list because null is allowed there; other tests
// pass it. ConvertTimeFormat also accepts a null source format, so its E_POINTER here is for the
// missing target.
TEST_F(PassThruTest, NullOutPointersAreRefusedBeforeAnythingGoesUpstream) {
  const std::function<HRESULT()> kCalls[] = {
      [&] { return seeking->GetCapabilities(nullptr); },
      [&] { return seeking->CheckCapabilities(nullptr); },
      [&] { return seeking->IsFormatSupported(nullptr); },
      [&] { return seeking->QueryPreferredFormat(nullptr); },
      [&] { return seeking->GetTimeFormat(nullptr); },
      [&] { return seeking->IsUsingTimeFormat(nullptr); },
      [&] { return seeking->SetTimeFormat(nullptr); },
      [&] { return seeking->GetDuration(nullptr); },
      [&] { return seeking->GetStopPosition(nullptr); },
      [&] { return seeking->GetCurrentPosition(nullptr); },
      [&] { return seeking->ConvertTimeFormat(nullptr, nullptr, 0, nullptr); },
      [&] { return seeking->GetRate(nullptr); },
      [&] { return seeking->GetPreroll(nullptr); },
      [&] { return position->get_Duration(nullptr); },
      [&] { return position->get_CurrentPosition(nullptr); },
      [&] { return position->get_StopTime(nullptr); },
      [&] { return position->get_PrerollTime(nullptr); },
      [&] { return position->get_Rate(nullptr); },
      [&] { return position->CanSeekForward(nullptr); },
      [&] { return position->CanSeekBackward(nullptr); },
  };
  // The rows have no names, so the trace gives the zero-based position in the list.
  int index = 0;
  for (const auto& call : kCalls) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(call(), E_POINTER);
  }
  EXPECT_TRUE(upstream.calls.empty());
}

// Both interfaces have to give the same code for the same obstacle, including the IMediaPosition
// calls that would convert a time.
TEST_F(PassThruTest, WithoutAPeerOrWithoutSeekingThereIsNothingToCarry) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"input pin unconnected", [this] { inputPin.connectedTo.reset(); }, VFW_E_NOT_CONNECTED},
      {"peer offers no seeking",
       [this] {
         // Restores the connection the first row removed; otherwise this row would see
         // VFW_E_NOT_CONNECTED again. The rows therefore depend on their order.
         inputPin.connectedTo.assign(&upstreamPin);
         upstreamPin.seeking = nullptr;
       },
       E_NOTIMPL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    LONGLONG value = 0;
    REFTIME seconds = 0;
    LONG answer = 0;
    EXPECT_EQ(seeking->GetDuration(&value), c.expected);
    // Null pointers with NoPositioning are valid arguments, so the answer is about the connection
    // and not E_POINTER.
    EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              c.expected);
    EXPECT_EQ(seeking->SetRate(1.0), c.expected);
    EXPECT_EQ(position->get_Duration(&seconds), c.expected);
    EXPECT_EQ(position->put_CurrentPosition(1.0), c.expected);
    EXPECT_EQ(position->CanSeekForward(&answer), c.expected);
    EXPECT_TRUE(upstream.calls.empty());
  }
}

TEST_F(PassThruTest, APinReconnectedUpstreamIsFollowedAtOnce) {
  FakeSeeking other;
  FakePin otherPin(PINDIR_OUTPUT);
  otherPin.seeking = &other;
  // The peer changes without another Init, so the object has to ask the input pin for it at the
  // time of the call.
  inputPin.connectedTo.assign(&otherPin);
  EXPECT_EQ(seeking->SetRate(1.0), S_OK);
  EXPECT_TRUE(upstream.calls.empty());
  ASSERT_EQ(other.calls.size(), 1u);
  // `otherPin` and `other` are locals that end before TearDown runs, so the connection is dropped
  // here. The counts are then 0 while the pass-through still lives, which shows it kept no
  // reference to either.
  inputPin.connectedTo.reset();
  EXPECT_EQ(other.RefCount(), 0);
  EXPECT_EQ(otherPin.RefCount(), 0);
}

TEST_F(PassThruTest, InitHoldsThePinWithoutAReferenceAndOnlyOnce) {
  // SetUp's Init took no reference on the input pin.
  EXPECT_EQ(inputPin.RefCount(), 0);
  FakePin otherInput(PINDIR_INPUT);
  // A second Init is refused and changes nothing: the SetRate below still reaches the first pin's
  // upstream.
  EXPECT_EQ(passThru->Init(FALSE, &otherInput), E_FAIL);
  // The null check comes before the once-only check, so the answer is E_POINTER although the
  // object is already initialised.
  EXPECT_EQ(passThru->Init(FALSE, nullptr), E_POINTER);
  // Still the first pin's upstream.
  EXPECT_EQ(seeking->SetRate(1.0), S_OK);
  EXPECT_EQ(upstream.calls.size(), 1u);
  EXPECT_EQ(otherInput.RefCount(), 0);
}

TEST(SeekingPassThru, BeforeInitItAnswersUnexpected) {
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMediaSeeking, seeking.put_void()),
            S_OK);
  LONGLONG value = 0;
  // Not the same as an initialised object whose pin has no peer, which answers
  // VFW_E_NOT_CONNECTED.
  EXPECT_EQ(seeking->GetDuration(&value), E_UNEXPECTED);
  ComPtr<ISeekingPassThru> passThru;
  ASSERT_EQ(QueryInto(seeking.get(), IID_ISeekingPassThru, passThru), S_OK);
  FakePin input(PINDIR_INPUT);
  EXPECT_EQ(passThru->Init(TRUE, &input), E_NOTIMPL);  // no rendering support
  // The refused Init left the object uninitialised, so the answer has not changed.
  EXPECT_EQ(seeking->GetDuration(&value), E_UNEXPECTED);
}

TEST(SeekingPassThru, AggregatedItsInterfacesReachTheOuterObjectWhichOwnsIt) {
  // Counts are compared with this starting value, so objects that already live elsewhere in the
  // process do not matter.
  const LONG objects = StandinTestLiveObjects();
  {
    CountingUnknown outer;
    // COM lets a creator that passes an outer object ask only for IUnknown. What comes back is the
    // inner object's own IUnknown, with its own count; the outer object keeps it to reach the
    // other interfaces.
    ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer.aggregated.put_void()),
              S_OK);
    EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
    // Making it took no reference on the outer object.
    EXPECT_EQ(outer.RefCount(), 0);

    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(QueryInto(outer.aggregated.get(), IID_IMediaSeeking, seeking), S_OK);
    EXPECT_EQ(outer.RefCount(), 1);  // the interface's reference is the outer object's
    ComPtr<IMediaPosition> position;
    // Asked through `seeking`, whose QueryInterface belongs to the outer object, so the request
    // goes out to it and back in to the inner one.
    ASSERT_EQ(QueryInto(seeking.get(), IID_IMediaPosition, position), S_OK);
    EXPECT_EQ(outer.RefCount(), 2);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(QueryInto(position.get(), IID_IUnknown, identity), S_OK);
    // COM identity: IUnknown asked for through any interface of the aggregate has to be the outer
    // object's, not the inner one's.
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    ComPtr<IDispatch> dispatch;
    // IMediaPosition derives from IDispatch, so the object answers for the base interface as well.
    EXPECT_EQ(QueryInto(seeking.get(), IID_IDispatch, dispatch), S_OK);
    ComPtr<IPin> none;
    EXPECT_EQ(QueryInto(seeking.get(), IID_IPin, none), E_NOINTERFACE);
    dispatch.reset();
    identity.reset();
    position.reset();
    seeking.reset();
    // All interface references are back with the outer object, yet the inner object still lives,
    // held by `outer.aggregated` alone.
    EXPECT_EQ(outer.RefCount(), 0);
    EXPECT_EQ(StandinTestLiveObjects(), objects + 1);
  }  // the outer object's end releases the inner object, which dies
  EXPECT_EQ(StandinTestLiveObjects(), objects);
}

TEST(SeekingPassThru, OutOfMemoryMakesNothing) {
  SKIP_UNLESS_NOTHROW_NEW_FAILURES_REACH_THE_STANDIN();
  const LONG objects = StandinTestLiveObjects();
  // Makes the first nothrow allocation from here on fail, so it is set just before the creation it
  // is meant for.
  FailNthNothrowNew(1);
  ComPtr<IUnknown> made;
  EXPECT_EQ(CoCreateInstance(CLSID_SeekingPassThru, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             made.put_void()),
            E_OUTOFMEMORY);
  EXPECT_EQ(made.get(), nullptr);
  // The failed creation must not leave a counted object behind.
  EXPECT_EQ(StandinTestLiveObjects(), objects);
}

}  // namespace
