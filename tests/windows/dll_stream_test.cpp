// The DLL's filter through its binary interface: its pins and media types, a connection
// between a fake upstream and a fake downstream pin, and streams of samples at every depth the
// filter takes, from a streaming thread of their own; end of stream, flush, new segment, stop.
// The samples and the allocators are the stand-in's real ones (the output pin makes its own
// through CoCreateInstance).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/media_type.h"
#include "platform/guids.h"
#include "platform/pin_interfaces.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/fake_seeking.h"
#include "tests/support/media_types.h"
#include "tests/support/real_samples.h"
#include "tests/windows/dll_under_test.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr LONG kInputBufferBytes = 4096;

TypeSpec PcmType(WORD bits, WORD formatTag = WAVE_FORMAT_PCM) {
  return PcmSpec{.bits = bits, .channels = 2, .rate = 48000, .formatTag = formatTag}.Type();
}

// What the filter must make of `in` at `bits` per sample: each whole sample's bytes reversed,
// the bytes after the last whole sample as they were.
Bytes BigEndian(const Bytes& in, WORD bits) {
  Bytes out = in;
  const std::size_t width = bits / 8;
  for (std::size_t i = 0; i + width <= out.size(); i += width) {
    std::reverse(out.begin() + i, out.begin() + i + width);
  }
  return out;
}

// Bytes that differ from sample to sample and from position to position.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  unsigned state = seed * 2654435761u + 1;
  for (BYTE& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<BYTE>(state >> 16);
  }
  return bytes;
}

// "" when equal; otherwise where and how they first differ.
std::string Difference(const Bytes& actual, const Bytes& expected) {
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) +
           " were expected";
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      char text[96];
      std::snprintf(text, sizeof(text), "output byte %zu is 0x%02x where 0x%02x was expected", i,
                    actual[i], expected[i]);
      return text;
    }
  }
  return "";
}

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  EXPECT_EQ(pin->QueryPinInfo(&info), S_OK);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

class StreamFixture : public LoadedDll {
 protected:
  explicit StreamFixture(Placement placement = Placement::PreferredBase) : LoadedDll(placement) {}

  void SetUp() override {
    LoadedDll::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    filter = NewFilter();
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->FindPin(u"In", input.put()), S_OK);
    ASSERT_EQ(filter->FindPin(u"Out", output.put()), S_OK);
    ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
  }

  void TearDown() override {
    if (filter) {
      EXPECT_EQ(filter->Stop(), S_OK);
      output->Disconnect();
      input->Disconnect();
      memInput.reset();
      input.reset();
      output.reset();
      filter.reset();
    }
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    EXPECT_EQ(upstream.RefCount(), 0);
    EXPECT_EQ(downstream.RefCount(), 0);
    LoadedDll::TearDown();
  }

  void ConnectInput(WORD bits) {
    MediaTypeValue type;
    ASSERT_TRUE(FillMediaType(&type, PcmType(bits)));
    ASSERT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    ASSERT_EQ(memInput->NotifyAllocator(samples.allocator(), FALSE), S_OK);
  }

  void ConnectAndPause(WORD bits) {
    ASSERT_NO_FATAL_FAILURE(ConnectInput(bits));
    ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
  }

  HRESULT Deliver(const Bytes& data, SamplePool::Times times = {0, 0}) {
    ComPtr<IMediaSample> sample = samples.Make(data, times);
    return sample ? memInput->Receive(sample.get()) : E_FAIL;
  }

  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};
  SamplePool samples{4, kInputBufferBytes};  // the upstream pin's allocator
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  ComPtr<IPin> output;
  ComPtr<IMemInputPin> memInput;
};

using DllPins = StreamFixture;

TEST_F(DllPins, TwoPinsWithTheirNamesIdentifiersAndDirections) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  IPin* listed[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  const struct {
    ComPtr<IPin>* found;
    const char16_t* name;
    const char16_t* id;
    PIN_DIRECTION direction;
  } kPins[] = {{&input, u"Audio In", u"In", PINDIR_INPUT},
               {&output, u"Audio Out", u"Out", PINDIR_OUTPUT}};
  for (std::size_t i = 0; i < 2; ++i) {
    ComPtr<IPin> pin(listed[i], AdoptRef);
    EXPECT_EQ(pin.get(), kPins[i].found->get());  // FindPin's pin
    EXPECT_EQ(PinName(pin.get()), kPins[i].name);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), kPins[i].id);
    CoTaskMemFree(id);
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, kPins[i].direction);
  }
  ComPtr<IPin> none;
  EXPECT_EQ(filter->FindPin(u"Audio In", none.put()), VFW_E_NOT_FOUND);  // names are no ids
}

TEST_F(DllPins, TheInputTakesPcmAndTheOutputOffersAByteStreamOnceTheInputIsConnected) {
  const struct {
    const char* what;
    TypeSpec type;
    HRESULT expected;
  } kQueries[] = {
      {"PCM, 16 bits", PcmType(16), S_OK},
      {"PCM, 24 bits, under the WAVE subtype", [] {
         TypeSpec wave = PcmType(24);
         wave.subtype = MEDIASUBTYPE_WAVE;
         return wave;
       }(), S_OK},
      {"format tag 3 (floating point)", PcmType(32, 3), S_FALSE},
      {"a byte stream", {MEDIATYPE_Stream, GUID_NULL, GUID_NULL, {}}, S_FALSE},
  };
  for (const auto& query : kQueries) {
    MediaTypeValue type;
    ASSERT_TRUE(FillMediaType(&type, query.type));
    EXPECT_EQ(input->QueryAccept(&type), query.expected) << query.what;
  }

  // The output offers nothing before the input is connected, then one type.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* offered[2] = {};
  ULONG fetched = 9;
  EXPECT_EQ(types->Next(1, offered, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  types.reset();

  ASSERT_NO_FATAL_FAILURE(ConnectInput(16));
  ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
  EXPECT_EQ(types->Next(2, offered, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  // The record as the DLL laid it out, read with this program's layout of it.
  const AM_MEDIA_TYPE& stream = *offered[0];
  EXPECT_EQ(stream.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(stream.subtype, GUID_NULL);
  EXPECT_EQ(stream.formattype, GUID_NULL);
  EXPECT_EQ(stream.bFixedSizeSamples, TRUE);
  EXPECT_EQ(stream.bTemporalCompression, FALSE);
  EXPECT_EQ(stream.lSampleSize, 1u);
  EXPECT_EQ(stream.pUnk, nullptr);
  EXPECT_EQ(stream.cbFormat, 0u);
  EXPECT_EQ(stream.pbFormat, nullptr);
  DisposeMediaTypeRecord(offered[0]);

  // Connected: the downstream pin got that type, and each end reports it.
  ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK);
  EXPECT_EQ(downstream.receivedType.majortype, MEDIATYPE_Stream);
  MediaTypeValue agreed;
  ASSERT_EQ(output->ConnectionMediaType(&agreed), S_OK);
  EXPECT_TRUE(agreed.Equals(downstream.receivedType));
  ASSERT_EQ(input->ConnectionMediaType(&agreed), S_OK);
  ASSERT_EQ(agreed.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(agreed.pbFormat)->wBitsPerSample, 16);
  ComPtr<IPin> peer;
  ASSERT_EQ(output->ConnectedTo(peer.put()), S_OK);
  EXPECT_EQ(peer.get(), static_cast<IPin*>(&downstream));
  // Its buffers: one of four times the input's, in the output pin's own allocator.
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_TRUE(downstream.notifiedAllocator);
  ASSERT_EQ(downstream.notifiedAllocator->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 1);
  EXPECT_EQ(granted.cbBuffer, 4 * kInputBufferBytes);
}

// The output pin answers seeking through the platform's pass-through object, which the DLL
// creates and aggregates into the pin: calls cross between the two both ways.
TEST_F(DllPins, SeekingOnTheOutputReachesTheUpstreamPin) {
  FakeSeeking seeking;
  seeking.duration = 123456789012;
  seeking.rate = 1.5;
  upstream.seeking = &seeking;
  ASSERT_NO_FATAL_FAILURE(ConnectInput(16));
  ComPtr<IMediaSeeking> fromOutput;
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaSeeking, fromOutput), S_OK);
  ComPtr<IPin> sameObject;  // aggregated: the pass-through answers for the pin
  ASSERT_EQ(QueryInto(fromOutput.get(), IID_IPin, sameObject), S_OK);
  EXPECT_EQ(sameObject.get(), output.get());
  LONGLONG duration = 0;
  EXPECT_EQ(fromOutput->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 123456789012);
  EXPECT_EQ(fromOutput->SetRate(0.25), S_OK);  // a double, as the platform passes one
  ASSERT_FALSE(seeking.calls.empty());
  EXPECT_EQ(seeking.calls.back().method, "SetRate");
  EXPECT_EQ(seeking.calls.back().rate, 0.25);
  double rate = 0;
  EXPECT_EQ(fromOutput->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.5);
  fromOutput.reset();
  sameObject.reset();
  input->Disconnect();
  upstream.seeking = nullptr;
  EXPECT_EQ(seeking.RefCount(), 0);
}

// Depth, and where the DLL lies: at its preferred base, or moved with its base relocations.
class DllStream : public StreamFixture,
                  public testing::WithParamInterface<std::tuple<Placement, WORD>> {
 protected:
  DllStream() : StreamFixture(std::get<0>(GetParam())) {}
};

// Lengths on both sides of every width the conversion kernels work in (up to 64 bytes at a
// time), with and without a partial sample at the end, up to a whole input buffer.
constexpr std::size_t kLengths[] = {1,   2,   3,   4,   5,   7,   8,   15,   16,   17,   31,  32,
                                    33,  47,  48,  63,  64,  65,  95,  127,  128,  129,  191, 255,
                                    256, 257, 511, 999, 1000, 1023, 4093, 4095, 4096};

TEST_P(DllStream, EveryOutputByteIsTheInputInBigEndianOrder) {
  const WORD bits = std::get<1>(GetParam());
  if (std::get<0>(GetParam()) == Placement::Elsewhere) {
    EXPECT_NE(dll->base(), dll->preferredBase());
  } else {
    EXPECT_EQ(dll->base(), dll->preferredBase());
  }
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(bits));
  ASSERT_EQ(filter->Run(0), S_OK);

  std::vector<Bytes> sent;
  // The upstream filter's streaming thread, with the thread environment the DLL's code needs.
  std::thread streaming([&] {
    WindowsThread platformThread;
    for (std::size_t i = 0; i < std::size(kLengths); ++i) {
      sent.push_back(Pattern(kLengths[i], static_cast<unsigned>(i + bits)));
      const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * 10000;
      EXPECT_EQ(Deliver(sent.back(), {start, start + 10000}), S_OK) << "sample " << i;
    }
  });
  streaming.join();

  ASSERT_EQ(downstream.delivered.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const DeliveredSample& delivered = downstream.delivered[i];
    EXPECT_EQ(Difference(delivered.data, BigEndian(sent[i], bits)), "")
        << "sample " << i << " of " << sent[i].size() << " bytes at " << bits << " bits";
    EXPECT_TRUE(delivered.syncPoint) << i;
    EXPECT_EQ(delivered.timeResult, S_OK) << i;
    EXPECT_EQ(delivered.start, static_cast<REFERENCE_TIME>(i) * 10000) << i;
    EXPECT_EQ(delivered.stop, static_cast<REFERENCE_TIME>(i) * 10000 + 10000) << i;
  }
}

std::string DepthName(const testing::TestParamInfo<std::tuple<Placement, WORD>>& info) {
  return std::string(std::get<0>(info.param) == Placement::PreferredBase ? "AtPreferredBase"
                                                                         : "Relocated") +
         "_" + std::to_string(std::get<1>(info.param)) + "Bits";
}

INSTANTIATE_TEST_SUITE_P(EachDepth, DllStream,
                         testing::Combine(testing::Values(Placement::PreferredBase,
                                                          Placement::Elsewhere),
                                          testing::Values<WORD>(8, 16, 24, 32)),
                         DepthName);

using DllStreamEvents = StreamFixture;

TEST_F(DllStreamEvents, EndOfStreamFlushNewSegmentAndStopReachTheDownstreamPin) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(16));
  EXPECT_EQ(Deliver({1, 2}), S_OK);

  // A new segment's times and rate (a double, passed as the platform passes one).
  EXPECT_EQ(input->NewSegment(1000, 90000, 0.5), S_OK);
  EXPECT_EQ(downstream.segmentStart, 1000);
  EXPECT_EQ(downstream.segmentStop, 90000);
  EXPECT_EQ(downstream.segmentRate, 0.5);

  EXPECT_EQ(input->EndOfStream(), S_OK);
  EXPECT_EQ(downstream.CallCount("EndOfStream"), 1);
  EXPECT_EQ(Deliver({3, 4}), S_FALSE);  // refused after end of stream

  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(input->BeginFlush(), S_FALSE);  // already flushing: not passed on again
  EXPECT_EQ(downstream.CallCount("BeginFlush"), 1);
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(downstream.CallCount("EndFlush"), 1);
  EXPECT_EQ(Deliver({5, 6}), S_FALSE);  // a flush does not end the refusal

  // Stop decommits the upstream pin's allocator too; a sample it lent before still arrives.
  ComPtr<IMediaSample> late = samples.Make({7, 8});
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(memInput->Receive(late.get()), VFW_E_WRONG_STATE);
  late.reset();
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // Stop ended the refusal: a new stream is converted again.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(samples.allocator()->Commit(), S_OK);  // as the upstream filter does when it starts
  EXPECT_EQ(Deliver({9, 10}), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 2u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({2, 1}));
  EXPECT_EQ(downstream.delivered[1].data, Bytes({10, 9}));
}

TEST_F(DllStreamEvents, SamplesWhileFlushingAreRefused) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(16));
  EXPECT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(Deliver({1, 2}), S_FALSE);
  EXPECT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(Deliver({3, 4}), S_OK);
  ASSERT_EQ(downstream.delivered.size(), 1u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({4, 3}));
}

// The methods the other tests here do not reach, called through the DLL's tables in the
// platform's order, with arguments of every kind the platform passes: records by value (a
// quality message), 64-bit times, doubles, pointer-sized event parameters, records the DLL
// fills and hands out.
using DllInterfaces = StreamFixture;

// A quality message crosses the DLL by value twice: from the downstream pin into the output
// pin, and out of the input pin to the upstream pin.
TEST_F(DllInterfaces, AQualityMessageFromDownstreamReachesTheUpstreamPinUnchanged) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(16));
  ComPtr<IQualityControl> fromDownstream;
  ASSERT_EQ(QueryInto(output.get(), IID_IQualityControl, fromDownstream), S_OK);
  const Quality sent{Flood, 875, -1234567890123, 9876543210987};
  EXPECT_EQ(fromDownstream->Notify(filter.get(), sent), S_OK);
  ASSERT_EQ(upstream.qualityMessages.size(), 1u);
  const Quality& arrived = upstream.qualityMessages[0];
  EXPECT_EQ(arrived.Type, Flood);
  EXPECT_EQ(arrived.Proportion, 875);
  EXPECT_EQ(arrived.Late, -1234567890123);
  EXPECT_EQ(arrived.TimeStamp, 9876543210987);
  EXPECT_EQ(upstream.qualitySender, filter.get());  // the wrapper names itself as the sender

  // The input pin's own Notify drops a message, but refuses one without a sender.
  ComPtr<IQualityControl> ofInput;
  ASSERT_EQ(QueryInto(input.get(), IID_IQualityControl, ofInput), S_OK);
  EXPECT_EQ(ofInput->Notify(filter.get(), sent), S_OK);
  EXPECT_EQ(ofInput->Notify(nullptr, sent), E_POINTER);
  EXPECT_EQ(upstream.qualityMessages.size(), 1u);
}

TEST_F(DllInterfaces, TheFilterAnswersItsClassStateClockGraphAndSetup) {
  ComPtr<IPersist> persist;
  ASSERT_EQ(QueryInto(filter.get(), IID_IPersist, persist), S_OK);
  CLSID classId{};
  EXPECT_EQ(persist->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, kWrapperClassId);

  ComPtr<IMediaFilter> media;
  ASSERT_EQ(QueryInto(filter.get(), IID_IMediaFilter, media), S_OK);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(media->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  FakeClock clock;
  EXPECT_EQ(media->SetSyncSource(&clock), S_OK);
  {
    ComPtr<IReferenceClock> held;
    EXPECT_EQ(media->GetSyncSource(held.put()), S_OK);
    EXPECT_EQ(held.get(), static_cast<IReferenceClock*>(&clock));
  }
  EXPECT_EQ(media->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.RefCount(), 0);

  // The record as the DLL fills it, read with this program's layout of it.
  FakeGraph graph;
  EXPECT_EQ(filter->JoinFilterGraph(&graph, u"Wrapper in a graph"), S_OK);
  FILTER_INFO info{};
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Wrapper in a graph");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  if (info.pGraph) info.pGraph->Release();
  EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(graph.RefCount(), 0);

  LPWSTR vendor = nullptr;
  EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(QueryInto(filter.get(), IID_IAMovieSetup, setup), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);  // the filter has no setup record of its own
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST_F(DllInterfaces, TheInputPinsTransportMethodsAndTheEnumerators) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(16));
  ALLOCATOR_PROPERTIES requirements{};
  EXPECT_EQ(memInput->GetAllocatorRequirements(&requirements), E_NOTIMPL);
  downstream.receiveCanBlockResult = S_FALSE;
  EXPECT_EQ(memInput->ReceiveCanBlock(), S_FALSE);  // the one downstream pin never blocks
  downstream.receiveCanBlockResult = S_OK;
  EXPECT_EQ(memInput->ReceiveCanBlock(), S_OK);

  ComPtr<IMediaSample> first = samples.Make({1, 2, 3, 4});
  ComPtr<IMediaSample> second = samples.Make({5, 6});
  IMediaSample* batch[] = {first.get(), second.get()};
  LONG processed = -1;
  EXPECT_EQ(memInput->ReceiveMultiple(batch, 2, &processed), S_OK);
  EXPECT_EQ(processed, 2);
  ASSERT_EQ(downstream.delivered.size(), 2u);
  EXPECT_EQ(downstream.delivered[0].data, Bytes({2, 1, 4, 3}));
  EXPECT_EQ(downstream.delivered[1].data, Bytes({6, 5}));

  ULONG count = 7;
  EXPECT_EQ(input->QueryInternalConnections(nullptr, &count), E_NOTIMPL);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  ComPtr<IEnumPins> copy;
  ASSERT_EQ(pins->Clone(copy.put()), S_OK);
  IPin* next = nullptr;
  EXPECT_EQ(copy->Next(1, &next, nullptr), S_OK);  // the clone stands where the original stood
  EXPECT_EQ(next, output.get());
  if (next) next->Release();
  EXPECT_EQ(pins->Skip(2), S_FALSE);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Next(1, &next, nullptr), S_OK);
  EXPECT_EQ(next, input.get());
  if (next) next->Release();
}

// A sample that changes the type to one the input does not take: the graph hears of it through
// its event sink, with the pointer-sized parameters the platform passes.
TEST_F(DllInterfaces, ATypeChangeTheInputRefusesAbortsTheStreamThroughTheGraph) {
  FakeGraph graph;
  ASSERT_EQ(filter->JoinFilterGraph(&graph, u"Wrapper"), S_OK);
  ASSERT_NO_FATAL_FAILURE(ConnectAndPause(16));
  MediaTypeValue floating;
  ASSERT_TRUE(FillMediaType(&floating, PcmType(32, 3)));
  ComPtr<IMediaSample> changed = samples.Make({1, 2, 3, 4});
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->SetMediaType(&floating), S_OK);
  EXPECT_EQ(memInput->Receive(changed.get()), VFW_E_INVALIDMEDIATYPE);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED));
  EXPECT_EQ(graph.events[0].param2, 0);
  EXPECT_TRUE(downstream.delivered.empty());
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
}

// The automation interface of the output pin (the dispatch methods first), through the
// pass-through object the DLL aggregates: seconds as doubles both ways.
TEST_F(DllInterfaces, TheOutputPinsPositionInterfaceCountsInSeconds) {
  FakeSeeking seeking;
  seeking.duration = 25000000;  // 2.5 s
  upstream.seeking = &seeking;
  ASSERT_NO_FATAL_FAILURE(ConnectInput(16));
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaPosition, position), S_OK);
  ComPtr<IPin> sameObject;
  ASSERT_EQ(QueryInto(position.get(), IID_IPin, sameObject), S_OK);
  EXPECT_EQ(sameObject.get(), output.get());
  REFTIME duration = 0;
  EXPECT_EQ(position->get_Duration(&duration), S_OK);
  EXPECT_EQ(duration, 2.5);
  EXPECT_EQ(position->put_CurrentPosition(1.25), S_OK);
  ASSERT_FALSE(seeking.calls.empty());
  EXPECT_EQ(seeking.calls.back().method, "SetPositions");
  EXPECT_EQ(seeking.calls.back().value, 12500000);  // 1.25 s
  position.reset();
  sameObject.reset();
  input->Disconnect();
  upstream.seeking = nullptr;
  EXPECT_EQ(seeking.RefCount(), 0);
}

}  // namespace
