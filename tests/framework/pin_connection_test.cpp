/*
 * Checks how a test pin reaches or refuses a connection, first as the side that calls Connect and
 * then as the side that receives the offer, and what it reports about itself in between. Two
 * tables drive this: a row sets the answers of the pin's hooks and of the fake peer, and both
 * sides record their calls, so that the order of steps is compared along with the result. The
 * remaining tests cover the order of precondition checks, running out of task memory, names and
 * reference counts, and simple queries. A failed connection must leave no peer and no reference on
 * either side.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/guids.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/support/fake_objects.h"

namespace {

using Calls = std::vector<std::string>;

// Has neither subtype nor format type, so it serves as a proposal that By can tell from the audio
// types by its major type.
const TypeSpec kStream{MEDIATYPE_Stream, GUID_NULL, GUID_NULL, {}};
// The format block is not empty, so copying this type needs task memory; the tests that make an
// allocation fail rely on that.
const TypeSpec kPcm{MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, std::vector<BYTE>(18, 3)};
const TypeSpec kWave{MEDIATYPE_Audio, MEDIASUBTYPE_WAVE, FORMAT_WaveFormatEx, std::vector<BYTE>(18, 4)};
// Only the major type is set: as a request it lets kPcm through and rules out kStream.
const TypeSpec kAudioPattern{MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}};

// A type check that answers by subtype, and by major type for the stream.
using Answer = std::function<HRESULT(const AM_MEDIA_TYPE&)>;
// The major type is tested first because kStream has no subtype and would otherwise get the answer
// for wave. By(S_OK, E_FAIL, S_OK), for example, accepts kPcm and kStream and fails kWave.
Answer By(HRESULT pcm, HRESULT wave, HRESULT stream) {
  return [=](const AM_MEDIA_TYPE& t) {
    if (IsEqualGUID(t.majortype, MEDIATYPE_Stream)) return stream;
    return IsEqualGUID(t.subtype, MEDIASUBTYPE_PCM) ? pcm : wave;
  };
}

// Failures that say more than "type refused". Unlike E_FAIL and E_INVALIDARG, which the tables
// treat as neutral, such a code can become the result of the whole connection. There are two of
// them so that a row can show which source its result came from.
const HRESULT kSpecific = VFW_E_NO_ALLOCATOR;
const HRESULT kOtherSpecific = VFW_E_INVALIDMEDIATYPE;
const Answer kAccept = [](const AM_MEDIA_TYPE&) { return S_OK; };

// The connecting side: this filter's output pin connects to a fake downstream input pin. A row
// states what differs from a Connect without a type to an input pin that proposes nothing and
// accepts everything.
struct ConnectCase {
  const char* what;
  // Left empty, Connect gets a null type and the search runs through the proposals of both pins.
  std::optional<TypeSpec> requested{};
  std::vector<TypeSpec> peerProposals{};
  // A failure here takes the peer's list out of the search, which leaves the pin's own proposals.
  HRESULT peerEnumResult = S_OK;
  std::vector<TypeSpec> ownProposals{};
  Answer checkType = kAccept;
  Answer peerReceive = kAccept;
  HRESULT finishConnect = S_OK;
  PIN_DIRECTION peerDirection = PINDIR_INPUT;
  HRESULT result = S_OK;
  GUID connectedSubtype = GUID_NULL;  // when the result is S_OK
  // The hooks of the pin under test, in the order they ran. They are kept apart from peerCalls, so
  // the order between the two lists is not checked.
  Calls ownCalls{};
  Calls peerCalls{};
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.what; }

class Connecting : public testing::TestWithParam<ConnectCase> {};

// Runs one row from a fresh filter and peer. The record of calls is compared before anything is
// disconnected, since Disconnect would add to it.
TEST_P(Connecting, AgreesOnATypeOrLeavesNothingBehind) {
  const ConnectCase& c = GetParam();
  FakePin peer(c.peerDirection);
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"out", PINDIR_OUTPUT);
  peer.proposals = c.peerProposals;
  peer.enumMediaTypesResult = c.peerEnumResult;
  peer.receiveConnectionAnswer = c.peerReceive;
  pin->answers.preferred = c.ownProposals;
  pin->answers.checkType = c.checkType;
  pin->answers.finishConnect = c.finishConnect;

  MediaTypeValue requested;
  if (c.requested) FillMediaType(&requested, *c.requested);
  EXPECT_EQ(pin->Connect(&peer, c.requested ? &requested : nullptr), c.result);
  EXPECT_EQ(pin->answers.calls, c.ownCalls);
  EXPECT_EQ(peer.calls, c.peerCalls);
  if (c.result == S_OK) {
    EXPECT_EQ(pin->Peer(), &peer);
    // The pin's own reference is the only one on the peer; the enumeration of its proposals has
    // left none behind.
    EXPECT_EQ(peer.RefCount(), 1);
    EXPECT_EQ(pin->Type().subtype, c.connectedSubtype);
    EXPECT_EQ(peer.receivedType.subtype, c.connectedSubtype);
    EXPECT_EQ(pin->Disconnect(), S_OK);
    // Disconnect ended the pin's side only, while the fake still refers to the pin. After a
    // failure there is nothing to reset, as the other branch checks.
    peer.connectedTo.reset();
  } else {
    EXPECT_EQ(pin->Peer(), nullptr);
    EXPECT_FALSE(peer.connectedTo);
  }
  EXPECT_EQ(peer.RefCount(), 0);
}

// Each attempt starts with CheckPeer, which asks the peer for its direction, so the number of
// QueryDirection calls is the number of attempts. A failed attempt calls ReleasePeer, and a
// Connect that fails as a whole calls it once more: one attempt gives two calls, two attempts give
// three. With the proposals kWave and kPcm and a check that fails wave, the first attempt ends in
// ReleasePeer, the second connects with PCM, and the pin's own kStream is not tried. Proposals
// that do not fit a requested pattern are skipped before CheckPeer.
INSTANTIATE_TEST_SUITE_P(
    Table, Connecting,
    testing::Values(
        ConnectCase{.what = "a complete type is the only attempt; S_FALSE from the check is a "
                            "refusal",
                    .requested = kPcm,
                    .peerProposals = {kWave},
                    .ownProposals = {kStream},
                    .checkType = By(S_FALSE, S_OK, S_OK),
                    .result = VFW_E_TYPE_NOT_ACCEPTED,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"QueryDirection"}},
        ConnectCase{.what = "the peer's proposals come first and the first success ends the "
                            "search",
                    .peerProposals = {kWave, kPcm},
                    .ownProposals = {kStream},
                    .checkType = By(S_OK, E_FAIL, S_OK),
                    .connectedSubtype = MEDIASUBTYPE_PCM,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "CheckPeer",
                                 "CheckType", "FinishConnect"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "QueryDirection",
                                  "ReceiveConnection"}},
        ConnectCase{.what = "the pin's own proposals follow the peer's",
                    .peerProposals = {kWave},
                    .ownProposals = {kStream},
                    .checkType = By(S_OK, E_FAIL, S_OK),
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "CheckPeer",
                                 "CheckType", "FinishConnect"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "QueryDirection",
                                  "ReceiveConnection"}},
        ConnectCase{.what = "only neutral refusals: no acceptable types",
                    .peerProposals = {kWave},
                    .ownProposals = {kStream},
                    .checkType = By(E_INVALIDARG, E_INVALIDARG, E_FAIL),
                    .result = VFW_E_NO_ACCEPTABLE_TYPES,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "CheckPeer",
                                 "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "QueryDirection"}},
        ConnectCase{.what = "a specific failure in the peer's list is replaced by the second pass",
                    .peerProposals = {kPcm},
                    .ownProposals = {kStream},
                    .checkType = By(S_OK, S_OK, E_FAIL),
                    .peerReceive = [](const AM_MEDIA_TYPE&) { return kSpecific; },
                    .result = VFW_E_NO_ACCEPTABLE_TYPES,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "CheckPeer",
                                 "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "ReceiveConnection",
                                  "QueryDirection"}},
        ConnectCase{.what = "without the peer's list, the own list's specific failure is reported",
                    .peerEnumResult = E_OUTOFMEMORY,
                    .ownProposals = {kStream},
                    .checkType = By(S_OK, S_OK, kOtherSpecific),
                    .result = kOtherSpecific,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection"}},
        ConnectCase{.what = "within one list the first specific failure wins",
                    .peerEnumResult = E_OUTOFMEMORY,
                    .ownProposals = {kStream, kPcm},
                    .checkType = By(E_OUTOFMEMORY, S_OK, kOtherSpecific),
                    .result = kOtherSpecific,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "CheckPeer",
                                 "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "QueryDirection"}},
        ConnectCase{.what = "a pattern attempts only the types that fit it",
                    .requested = kAudioPattern,
                    .peerProposals = {kStream, kPcm},
                    .connectedSubtype = MEDIASUBTYPE_PCM,
                    .ownCalls = {"CheckPeer", "CheckType", "FinishConnect"},
                    .peerCalls = {"EnumMediaTypes", "QueryDirection", "ReceiveConnection"}},
        ConnectCase{.what = "a refusing peer is not asked to disconnect",
                    .requested = kPcm,
                    .peerReceive = [](const AM_MEDIA_TYPE&) { return kSpecific; },
                    .result = kSpecific,
                    .ownCalls = {"CheckPeer", "CheckType", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"QueryDirection", "ReceiveConnection"}},
        ConnectCase{.what = "a failing finish disconnects the peer first",
                    .requested = kPcm,
                    .finishConnect = kSpecific,
                    .result = kSpecific,
                    .ownCalls = {"CheckPeer", "CheckType", "FinishConnect", "ReleasePeer",
                                 "ReleasePeer"},
                    .peerCalls = {"QueryDirection", "ReceiveConnection", "Disconnect"}},
        ConnectCase{.what = "a peer of the same direction",
                    .requested = kPcm,
                    .peerDirection = PINDIR_OUTPUT,
                    .result = VFW_E_INVALID_DIRECTION,
                    .ownCalls = {"CheckPeer", "ReleasePeer", "ReleasePeer"},
                    .peerCalls = {"QueryDirection"}}));

// Steps through the preconditions of Connect and Disconnect on one pin, changing the filter's
// state between the calls. Where two conditions are broken at once, the code that comes back shows
// which one is checked first.
TEST(PinConnection, ConnectChecksComeInOrder) {
  FakePin peer(PINDIR_INPUT);
  FakePin other(PINDIR_INPUT);
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"out", PINDIR_OUTPUT);
  MediaTypeValue type;
  FillMediaType(&type, kPcm);

  // A null peer is refused before anything else is looked at.
  EXPECT_EQ(pin->Connect(nullptr, &type), E_POINTER);
  holder->SetState(State_Paused);
  EXPECT_EQ(pin->Connect(&peer, &type), VFW_E_NOT_STOPPED);
  EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);  // even unconnected
  holder->SetState(State_Stopped);
  // Nothing to disconnect is a success, but one that can be told apart from S_OK.
  EXPECT_EQ(pin->Disconnect(), S_FALSE);

  ASSERT_EQ(pin->Connect(&peer, &type), S_OK);
  holder->SetState(State_Running);
  EXPECT_EQ(pin->Connect(&other, &type), VFW_E_ALREADY_CONNECTED);  // before the state check
  EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
  holder->SetState(State_Stopped);

  // Makes the hook fail that lets go of the peer. Since Disconnect then has to keep the
  // connection, the same call can be repeated and succeeds once the hook does.
  pin->answers.releasePeer = E_FAIL;
  EXPECT_EQ(pin->Disconnect(), E_FAIL);
  EXPECT_EQ(pin->Peer(), &peer);  // a failed disconnection stays connected
  pin->answers.releasePeer = S_OK;
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(peer.RefCount(), 0);
  // The refused Connect must not have taken a reference to the second peer.
  EXPECT_EQ(other.RefCount(), 0);
  // The fake's reference to the pin counts on the filter and would keep it alive past its holder.
  peer.connectedTo.reset();
}

// The receiving side: a fake upstream output pin offers a type.
struct ReceiveCase {
  const char* what;
  // The rows fill these fields by position, and the three result codes share one type, so swapping
  // two of them would still compile and quietly change what the rows mean.
  HRESULT checkType;
  HRESULT finishConnect;
  HRESULT result;
  Calls ownCalls;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.what; }

class Receiving : public testing::TestWithParam<ReceiveCase> {};

// Here the pin does not search: it is offered one type and answers for that one. Both endings are
// checked the same way, with no peer and no reference left, whether the offer was refused or was
// accepted and then disconnected.
TEST_P(Receiving, AcceptsOrRefusesTheOffer) {
  const ReceiveCase& c = GetParam();
  FakePin upstream(PINDIR_OUTPUT);
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"in", PINDIR_INPUT);
  pin->answers.checkType = [&](const AM_MEDIA_TYPE&) { return c.checkType; };
  pin->answers.finishConnect = c.finishConnect;
  MediaTypeValue type;
  FillMediaType(&type, kPcm);

  EXPECT_EQ(pin->ReceiveConnection(&upstream, &type), c.result);
  EXPECT_EQ(pin->answers.calls, c.ownCalls);
  if (c.result == S_OK) {
    ComPtr<IPin> connected;
    EXPECT_EQ(pin->ConnectedTo(connected.put()), S_OK);
    EXPECT_EQ(connected.get(), &upstream);
    // One reference belongs to the pin and the other was added by ConnectedTo for the caller,
    // which is why connected is reset before the final count.
    EXPECT_EQ(upstream.RefCount(), 2);
    connected.reset();
    EXPECT_EQ(pin->Disconnect(), S_OK);
  }
  EXPECT_EQ(pin->Peer(), nullptr);
  EXPECT_EQ(upstream.RefCount(), 0);
}

// A refused offer calls ReleasePeer once and not twice as a failed Connect does, since there is no
// search around the single attempt. S_FALSE and E_INVALIDARG both become VFW_E_TYPE_NOT_ACCEPTED,
// while E_OUTOFMEMORY and a failure of FinishConnect come back as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, Receiving,
    testing::Values(
        ReceiveCase{"accepted", S_OK, S_OK, S_OK, {"CheckPeer", "CheckType", "FinishConnect"}},
        ReceiveCase{"an odd success code is a refusal", S_FALSE, S_OK, VFW_E_TYPE_NOT_ACCEPTED,
                    {"CheckPeer", "CheckType", "ReleasePeer"}},
        ReceiveCase{"E_INVALIDARG is neutral", E_INVALIDARG, S_OK, VFW_E_TYPE_NOT_ACCEPTED,
                    {"CheckPeer", "CheckType", "ReleasePeer"}},
        ReceiveCase{"a specific refusal stays", E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY,
                    {"CheckPeer", "CheckType", "ReleasePeer"}},
        ReceiveCase{"a failing finish drops the peer", S_OK, kSpecific, kSpecific,
                    {"CheckPeer", "CheckType", "FinishConnect", "ReleasePeer"}}));

// The same preconditions as for Connect, seen from the receiving side, where the type may not be
// null either: this pin has to answer for a concrete type and cannot go looking for one.
TEST(PinConnection, ReceiveConnectionChecks) {
  FakePin upstream(PINDIR_OUTPUT);
  FakePin second(PINDIR_OUTPUT);
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"in", PINDIR_INPUT);
  MediaTypeValue type;
  FillMediaType(&type, kPcm);
  EXPECT_EQ(pin->ReceiveConnection(nullptr, &type), E_POINTER);
  EXPECT_EQ(pin->ReceiveConnection(&upstream, nullptr), E_POINTER);
  holder->SetState(State_Paused);
  EXPECT_EQ(pin->ReceiveConnection(&upstream, &type), VFW_E_NOT_STOPPED);
  holder->SetState(State_Stopped);
  ASSERT_EQ(pin->ReceiveConnection(&upstream, &type), S_OK);
  // The filter is stopped again and the arguments are valid, so only the existing connection can
  // be the reason for this refusal.
  EXPECT_EQ(pin->ReceiveConnection(&second, &type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(upstream.RefCount(), 0);
}

// Task memory runs out while the pin keeps its copy of the connection's type (its format block).
TEST(PinConnection, ConnectionWhoseTypeCannotBeKeptInFullFails) {
  FakePin upstream(PINDIR_OUTPUT);
  FakePin downstream(PINDIR_INPUT);
  FilterHolder holder;
  TestPin* input = holder->AddTestPin(u"in", PINDIR_INPUT);
  TestPin* output = holder->AddTestPin(u"out", PINDIR_OUTPUT);
  MediaTypeValue type;
  FillMediaType(&type, kPcm);

  // Set after FillMediaType, so that the allocation that fails is the pin's copy and not the
  // test's own type.
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(input->ReceiveConnection(&upstream, &type), E_OUTOFMEMORY);
  // No FinishConnect: the type is copied between the check and that step, so a failed copy ends
  // the attempt while only the peer has to be released.
  EXPECT_EQ(input->answers.calls, (Calls{"CheckPeer", "CheckType", "ReleasePeer"}));
  EXPECT_EQ(input->Peer(), nullptr);
  AM_MEDIA_TYPE reported;
  EXPECT_EQ(input->ConnectionMediaType(&reported), VFW_E_NOT_CONNECTED);

  // The connecting side finds out before it offers the type to the other pin.
  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(output->Connect(&downstream, &type), E_OUTOFMEMORY);
  EXPECT_EQ(output->answers.calls, (Calls{"CheckPeer", "CheckType", "ReleasePeer", "ReleasePeer"}));
  // ReceiveConnection is missing from the list, so the peer has not accepted anything and needs no
  // Disconnect.
  EXPECT_EQ(downstream.calls, (Calls{"QueryDirection"}));
  EXPECT_EQ(output->Peer(), nullptr);
  EXPECT_EQ(upstream.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
}

// Whatever ConnectionMediaType returns, a non-null record must come back either complete or empty,
// so that a caller who clears it after a failure does not release a stray format pointer.
TEST(PinConnection, ConnectionMediaTypeNeverReportsAPartialCopy) {
  FakePin upstream(PINDIR_OUTPUT);
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"in", PINDIR_INPUT);
  AM_MEDIA_TYPE out;
  // Fills the record with a pattern, so that a field the call failed to write would show in the
  // comparisons below.
  std::memset(&out, 0xCD, sizeof(out));
  EXPECT_EQ(pin->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(pin->ConnectionMediaType(&out), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out.majortype, GUID_NULL);
  // An empty record is not all zeros: it describes fixed-size samples of size 1.
  EXPECT_EQ(out.bFixedSizeSamples, TRUE);
  EXPECT_EQ(out.lSampleSize, 1u);
  EXPECT_EQ(out.pbFormat, nullptr);

  MediaTypeValue type;
  FillMediaType(&type, kPcm);
  ASSERT_EQ(pin->ReceiveConnection(&upstream, &type), S_OK);
  ASSERT_EQ(pin->ConnectionMediaType(&out), S_OK);
  EXPECT_TRUE(type.Equals(out));
  // The copy carries a format block of its own, which has to be released before the record is used
  // again.
  ClearMediaTypeRecord(&out);

  StandinTestFailTaskAllocation(1);
  EXPECT_EQ(pin->ConnectionMediaType(&out), E_OUTOFMEMORY);
  // The length is zero along with the pointer, and the major type is cleared too, although copying
  // it needs no memory.
  EXPECT_EQ(out.cbFormat, 0u);
  EXPECT_EQ(out.pbFormat, nullptr);
  EXPECT_EQ(out.majortype, GUID_NULL);

  EXPECT_EQ(pin->Disconnect(), S_OK);
  // A disconnection keeps the last type, but it is no longer reported.
  EXPECT_TRUE(type.Equals(pin->Type()));
  EXPECT_EQ(pin->ConnectionMediaType(&out), VFW_E_NOT_CONNECTED);
}

// Covers what a pin tells about itself and where its references are counted. The counts in it are
// exact, so an extra reference taken earlier in the test would upset the later ones.
TEST(PinIdentity, NamesDirectionsAndReferences) {
  FilterHolder holder;
  // Longer than the name field of PIN_INFO, which holds 128 characters with the terminator: of the
  // 200 characters, 127 must come back.
  const std::u16string longName(200, u'p');
  TestPin* named = holder->AddTestPin(longName.c_str(), PINDIR_OUTPUT);
  TestPin* unnamed = holder->AddTestPin(nullptr, PINDIR_INPUT);
  // The failure hits the copy of the next pin's name. The pin is still made, and it reports an
  // empty name just like the one that was given none.
  StandinTestFailTaskAllocation(1);
  TestPin* noMemory = holder->AddTestPin(u"lost", PINDIR_INPUT);

  PIN_INFO info{};
  EXPECT_EQ(named->QueryPinInfo(nullptr), E_POINTER);
  ASSERT_EQ(named->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), std::u16string(127, u'p'));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, holder->BaseFilter());
  // The 1 that remains is the holder's reference. QueryPinInfo hands the filter out with a
  // reference that the caller owns, so the loop below releases it as well.
  EXPECT_EQ(info.pFilter->Release(), 1u);  // QueryPinInfo had added one
  for (TestPin* pin : {unnamed, noMemory}) {
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    info.pFilter->Release();
  }

  PIN_DIRECTION direction = PINDIR_INPUT;
  EXPECT_EQ(named->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(named->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_OUTPUT);

  // Any reference to any interface of a pin is a reference to the filter.
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(named->PinInterface()->QueryInterface(IID_IQualityControl, quality.put_void()), S_OK);
  holder.reference->AddRef();
  // Adding and releasing one reads the count: the holder's reference and the one taken through
  // quality make 2, although quality was asked for on the pin.
  EXPECT_EQ(holder.reference->Release(), 2u);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(quality->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  // Counting on the filter does not make the pin the same object: its identity is its own IUnknown
  // and not the filter's.
  EXPECT_EQ(identity.get(), named->NonDelegatingUnknown());
  // Starts out non-null, so that the check below proves the failed query has cleared it.
  void* none = &direction;
  EXPECT_EQ(named->PinInterface()->QueryInterface(IID_IMemInputPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// The filter and its two pins make the 3 additional live objects. Giving up the holder's reference
// must bring the count back to where it was, since nothing else deletes the pins.
TEST(PinIdentity, FilterDestroysItsPins) {
  const LONG live = LiveObjectCount.Load();
  {
    FilterHolder holder;
    holder->AddTestPin(u"a", PINDIR_INPUT);
    holder->AddTestPin(u"b", PINDIR_OUTPUT);
    EXPECT_EQ(LiveObjectCount.Load(), live + 3);
  }
  EXPECT_EQ(LiveObjectCount.Load(), live);
}

TEST(PinQueries, AcceptSinkSegmentAndInternalConnections) {
  FilterHolder holder;
  TestPin* pin = holder->AddTestPin(u"in", PINDIR_INPUT);
  MediaTypeValue type;
  FillMediaType(&type, kPcm);
  EXPECT_EQ(pin->QueryAccept(nullptr), E_POINTER);
  // Even a failure as specific as this one is only a "no" to QueryAccept, which answers S_FALSE.
  pin->answers.checkType = [](const AM_MEDIA_TYPE&) { return E_OUTOFMEMORY; };
  EXPECT_EQ(pin->QueryAccept(&type), S_FALSE);
  pin->answers.checkType = [](const AM_MEDIA_TYPE&) { return HRESULT{2}; };
  EXPECT_EQ(pin->QueryAccept(&type), 2);  // other success codes come back unchanged

  FakePin sink(PINDIR_OUTPUT);
  EXPECT_EQ(pin->SetSink(&sink), S_OK);
  // The pin takes no reference to its sink, so the caller has to keep the sink alive until it is
  // replaced or, as here, cleared with null.
  EXPECT_EQ(sink.RefCount(), 0);
  EXPECT_EQ(pin->SetSink(nullptr), S_OK);

  EXPECT_EQ(pin->NewSegment(10, 20, 0.5), S_OK);  // unconnected: stored all the same
  EXPECT_EQ(pin->SegmentStart(), 10);
  EXPECT_EQ(pin->SegmentStop(), 20);
  EXPECT_EQ(pin->SegmentRate(), 0.5);
  ULONG count = 0;
  EXPECT_EQ(pin->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
  IEnumMediaTypes* types = nullptr;
  EXPECT_EQ(pin->EnumMediaTypes(nullptr), E_POINTER);
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  // The enumerator arrives with a reference that belongs to the caller, held here in a plain
  // pointer.
  types->Release();
  // Any non-null value will do: ConnectedTo must overwrite it with null when it fails, so that a
  // caller is not left with a stale pin.
  IPin* connected = pin->PinInterface();
  EXPECT_EQ(pin->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);
}

}  // namespace
