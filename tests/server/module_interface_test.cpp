// The filter as a client on the platform meets it: created by class identifier through the
// registry, reached only through vtables, driven with odd but legal and with illegal inputs
// and from two threads at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/media_type.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/interfaces.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/media_types.h"
#include "tests/support/real_samples.h"

namespace {

constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

class ModuleInterface : public testing::Test {
 protected:
  void SetUp() override {
    RegisterServer(kWrapper, RealPath(VELMORA_MODULE_FILE));
    ASSERT_EQ(CoCreateInstance(kWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.put_void()),
              S_OK);
    ASSERT_EQ(filter->FindPin(u"In", input.put()), S_OK);
    ASSERT_EQ(filter->FindPin(u"Out", output.put()), S_OK);
  }
  void TearDown() override {
    if (filter) filter->Stop();
    if (output) output->Disconnect();
    if (input) input->Disconnect();
    upstream.connectedTo.reset();
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    input.reset();
    output.reset();
    filter.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(upstream.RefCount(), 0);
    EXPECT_EQ(downstream.RefCount(), 0);
    EXPECT_EQ(StandinTestLoadedModules(), 0);
  }

  // Connects the input pin to the fake upstream pin with 16-bit PCM and its allocator.
  void ConnectInput() {
    MediaTypeValue type;
    PcmSpec{}.Into(&type);
    ASSERT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    ComPtr<IMemInputPin> memInput;
    ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
    ASSERT_EQ(memInput->NotifyAllocator(pool.allocator(), FALSE), S_OK);
  }

  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};
  SamplePool pool{4, 256};
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  ComPtr<IPin> output;
};

ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Identity, symmetry and transitivity of QueryInterface on the filter and both pins (the output
// pin's seeking interfaces included), null out pointers, unknown identifiers, and the counts
// that AddRef and Release return (every pin reference is the filter's).
TEST_F(ModuleInterface, IdentityAndCountsThroughEveryInterface) {
  // Filter identity.
  ComPtr<IUnknown> u1, u2, u3;
  ASSERT_EQ(QueryInto(filter.get(), IID_IUnknown, u1), S_OK);
  ComPtr<IMediaFilter> mf;
  ASSERT_EQ(QueryInto(filter.get(), IID_IMediaFilter, mf), S_OK);
  ASSERT_EQ(QueryInto(mf.get(), IID_IUnknown, u2), S_OK);
  EXPECT_EQ(u1.get(), u2.get());
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(QueryInto(filter.get(), IID_IAMovieSetup, setup), S_OK);
  ASSERT_EQ(QueryInto(setup.get(), IID_IUnknown, u3), S_OK);
  EXPECT_EQ(u1.get(), u3.get());
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(filter->QueryInterface(IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(filter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(filter->QueryInterface(IID_IPin, nullptr), E_POINTER);

  // Pin identity.
  for (IPin* pin : {input.get(), output.get()}) {
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(QueryInto(pin, IID_IUnknown, a), S_OK);
    ComPtr<IQualityControl> qc;
    ASSERT_EQ(QueryInto(pin, IID_IQualityControl, qc), S_OK);
    ASSERT_EQ(QueryInto(qc.get(), IID_IUnknown, b), S_OK);
    EXPECT_EQ(a.get(), b.get());
    ComPtr<IPin> back;
    ASSERT_EQ(QueryInto(qc.get(), IID_IPin, back), S_OK);
    EXPECT_EQ(back.get(), pin);
    EXPECT_EQ(pin->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  }
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInto(output.get(), IID_IMediaSeeking, seeking), S_OK);
  ComPtr<IUnknown> su, pu;
  ASSERT_EQ(QueryInto(seeking.get(), IID_IUnknown, su), S_OK);
  ASSERT_EQ(QueryInto(output.get(), IID_IUnknown, pu), S_OK);
  EXPECT_EQ(su.get(), pu.get());
  ComPtr<IPin> fromSeeking;
  EXPECT_EQ(QueryInto(seeking.get(), IID_IPin, fromSeeking), S_OK);
  ComPtr<IMediaPosition> position;
  EXPECT_EQ(QueryInto(seeking.get(), IID_IMediaPosition, position), S_OK);
  ComPtr<IMediaSeeking> back2;
  if (position) {
    EXPECT_EQ(QueryInto(position.get(), IID_IMediaSeeking, back2), S_OK);
  }
  ComPtr<IMemInputPin> none;
  EXPECT_EQ(QueryInto(output.get(), IID_IMemInputPin, none), E_NOINTERFACE);
  EXPECT_EQ(QueryInto(seeking.get(), IID_IMemInputPin, none), E_NOINTERFACE);
  ComPtr<IMediaSeeking> inSeek;
  EXPECT_EQ(QueryInto(input.get(), IID_IMediaSeeking, inSeek), E_NOINTERFACE);
  ComPtr<ISeekingPassThru> passThru;
  EXPECT_EQ(QueryInto(output.get(), IID_ISeekingPassThru, passThru), E_NOINTERFACE);
  EXPECT_EQ(QueryInto(seeking.get(), IID_ISeekingPassThru, passThru), E_NOINTERFACE);
  passThru.reset();

  // Counts.
  ULONG base = CountOf(filter.get());
  EXPECT_EQ(input->AddRef(), base + 1);
  EXPECT_EQ(seeking->AddRef(), base + 2);
  EXPECT_EQ(input->Release(), base + 1);
  EXPECT_EQ(seeking->Release(), base);
}


// Both enumerators through their vtables: counts 0, 1 and many, a null fetched count, Skip past
// the end, Reset, Clone mid-way, and the records they hand out.
TEST_F(ModuleInterface, EnumeratorsNextSkipResetClone) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  ULONG base = CountOf(filter.get());
  IPin* got[3] = {};
  ULONG fetched = 77;
  EXPECT_EQ(pins->Next(0, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(pins->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], input.get());
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  EXPECT_EQ(pins->Next(3, got + 1, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[1], output.get());
  IPin* c[2] = {};
  EXPECT_EQ(clone->Next(2, c, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(c[0], output.get());
  if (c[0]) c[0]->Release();
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  EXPECT_EQ(pins->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(2), S_OK);
  EXPECT_EQ(pins->Next(1, c, &fetched), S_FALSE);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(3), S_FALSE);
  EXPECT_EQ(pins->Next(1, c, &fetched), S_OK);
  EXPECT_EQ(c[0], input.get());
  c[0]->Release();
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(CountOf(filter.get()), base + 1);  // the clone
  clone.reset();
  EXPECT_EQ(CountOf(filter.get()), base);

  // Media types of an unconnected input pin, then of the output pin.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(input->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* t[4] = {};
  EXPECT_EQ(types->Next(1, t, nullptr), S_FALSE);
  EXPECT_EQ(types->Next(3, t, nullptr), E_INVALIDARG);
  EXPECT_EQ(types->Next(3, t, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Skip(0), S_OK);
  EXPECT_EQ(types->Skip(1), S_FALSE);
  types.reset();
  ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
  EXPECT_EQ(types->Next(1, t, &fetched), S_FALSE);
  types.reset();
  ConnectInput();
  ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
  EXPECT_EQ(types->Next(4, t, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  ASSERT_NE(t[0], nullptr);
  EXPECT_EQ(t[0]->majortype, MEDIATYPE_Stream);
  EXPECT_EQ(t[0]->cbFormat, 0u);
  DisposeMediaTypeRecord(t[0]);
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(1), S_OK);
  ComPtr<IEnumMediaTypes> tclone;
  ASSERT_EQ(types->Clone(tclone.put()), S_OK);
  EXPECT_EQ(tclone->Next(1, t, &fetched), S_FALSE);
  EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(types->Next(1, t, &fetched), S_FALSE);
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Next(1, t, nullptr), S_OK);
  DisposeMediaTypeRecord(t[0]);
  ComPtr<IUnknown> eu;
  EXPECT_EQ(QueryInto(types.get(), IID_IUnknown, eu), S_OK);
  EXPECT_EQ(eu.get(), static_cast<IUnknown*>(types.get()));
  ComPtr<IEnumPins> wrong;
  EXPECT_EQ(QueryInto(types.get(), IID_IEnumPins, wrong), E_NOINTERFACE);
  EXPECT_EQ(types->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(pins->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);
}

// The connection protocol: unconnected answers, refused and odd types, partial types on the
// output pin, a second connection, and disconnection in every state.
TEST_F(ModuleInterface, ConnectionProtocolRefusalsPatternsAndStates) {
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xAB, sizeof(mt));
  EXPECT_EQ(input->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  IPin* peer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(input->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  EXPECT_EQ(input->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(input->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(output->Connect(&downstream, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(input->Disconnect(), S_FALSE);
  EXPECT_EQ(input->ReceiveConnection(&upstream, nullptr), E_POINTER);
  EXPECT_EQ(input->ReceiveConnection(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(input->Connect(nullptr, nullptr), E_POINTER);

  // Refused input types: the filter's refusal (E_INVALIDARG) is reported as
  // VFW_E_TYPE_NOT_ACCEPTED, QueryAccept answers S_FALSE, and no reference to the connector stays.
  struct Case {
    const char* what;
    PcmSpec pcm;
    GUID major;
    HRESULT expected;
  };
  const Case cases[] = {
      {"float", PcmSpec{.formatTag = 3}, MEDIATYPE_Audio, VFW_E_TYPE_NOT_ACCEPTED},
      {"short block", PcmSpec{.formatBytes = 15}, MEDIATYPE_Audio, VFW_E_TYPE_NOT_ACCEPTED},
      {"no block", PcmSpec{.formatBytes = 0}, MEDIATYPE_Audio, VFW_E_TYPE_NOT_ACCEPTED},
      {"a byte stream", PcmSpec{}, MEDIATYPE_Stream, VFW_E_TYPE_NOT_ACCEPTED},
      {"12 bits", PcmSpec{.bits = 12}, MEDIATYPE_Audio, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaTypeValue type;
    c.pcm.Into(&type);
    type.majortype = c.major;
    EXPECT_EQ(input->ReceiveConnection(&upstream, &type), c.expected);
    EXPECT_EQ(input->QueryAccept(&type), S_FALSE);
    EXPECT_EQ(upstream.RefCount(), 0);
  }
  {
    // cbFormat 0 with a pointer: not owned.
    MediaTypeValue type;
    PcmSpec{}.Into(&type);
    BYTE* block = type.pbFormat;
    type.cbFormat = 0;
    EXPECT_EQ(input->ReceiveConnection(&upstream, &type), VFW_E_TYPE_NOT_ACCEPTED);
    type.cbFormat = sizeof(WAVEFORMATEX);
    EXPECT_EQ(type.pbFormat, block);
  }
  {
    // A huge format block.
    MediaTypeValue type;
    PcmSpec{.formatBytes = 1u << 24}.Into(&type);
    EXPECT_EQ(input->QueryAccept(&type), S_OK);
    EXPECT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    AM_MEDIA_TYPE got{};
    EXPECT_EQ(input->ConnectionMediaType(&got), S_OK);
    EXPECT_EQ(got.cbFormat, 1u << 24);
    EXPECT_EQ(std::memcmp(got.pbFormat, type.pbFormat, got.cbFormat), 0);
    ClearMediaTypeRecord(&got);
    EXPECT_EQ(input->ReceiveConnection(&upstream, &type), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(input->Connect(&upstream, &type), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(input->Disconnect(), S_OK);
    EXPECT_EQ(input->Disconnect(), S_FALSE);
  }
  {
    // pUnk travels with the type.
    CountingUnknown extra;
    MediaTypeValue type;
    PcmSpec{}.Into(&type);
    type.pUnk = &extra;
    extra.AddRef();
    EXPECT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    EXPECT_EQ(extra.RefCount(), 2);
    AM_MEDIA_TYPE got{};
    EXPECT_EQ(input->ConnectionMediaType(&got), S_OK);
    EXPECT_EQ(extra.RefCount(), 3);
    ClearMediaTypeRecord(&got);
    EXPECT_EQ(input->Disconnect(), S_OK);
    ClearMediaTypeRecord(&type);
    // The pin keeps the last type set until it is set again or destroyed.
    MediaTypeValue plain;
    PcmSpec{}.Into(&plain);
    EXPECT_EQ(input->ReceiveConnection(&upstream, &plain), S_OK);
    EXPECT_EQ(extra.RefCount(), 0);
    EXPECT_EQ(input->Disconnect(), S_OK);
  }
  ConnectInput();
  // Partial types on the output pin, whose one proposal is MEDIATYPE_Stream with GUID_NULL subtype
  // and format type: a pattern fits it or the search ends with VFW_E_NO_ACCEPTABLE_TYPES; a
  // complete type is tried alone and refused by the filter.
  struct Pattern {
    const char* what;
    GUID major;
    GUID sub;
    GUID format;
    HRESULT expected;
  };
  const Pattern patterns[] = {
      {"all null", GUID_NULL, GUID_NULL, GUID_NULL, S_OK},
      {"stream", MEDIATYPE_Stream, GUID_NULL, GUID_NULL, S_OK},
      {"audio", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, VFW_E_NO_ACCEPTABLE_TYPES},
      {"stream pcm", MEDIATYPE_Stream, MEDIASUBTYPE_PCM, GUID_NULL, VFW_E_NO_ACCEPTABLE_TYPES},
      {"complete", MEDIATYPE_Stream, GUID_NULL, FORMAT_WaveFormatEx, VFW_E_TYPE_NOT_ACCEPTED},
      {"format only", GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, VFW_E_NO_ACCEPTABLE_TYPES},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.what);
    MediaTypeValue type;
    type.majortype = p.major;
    type.subtype = p.sub;
    type.formattype = p.format;
    EXPECT_EQ(output->Connect(&downstream, &type), p.expected);
    if (p.expected == S_OK) {
      AM_MEDIA_TYPE got{};
      EXPECT_EQ(output->ConnectionMediaType(&got), S_OK);
      EXPECT_EQ(got.majortype, MEDIATYPE_Stream);
      ClearMediaTypeRecord(&got);
      EXPECT_EQ(output->Connect(&downstream, &type), VFW_E_ALREADY_CONNECTED);
      EXPECT_EQ(output->Disconnect(), S_OK);
      downstream.connectedTo.reset();
      downstream.notifiedAllocator.reset();
    }
    EXPECT_EQ(downstream.RefCount(), 0);
  }
  ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK);
  // Disconnect in every state.
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(output->Connect(&downstream, nullptr), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(output->Disconnect(), S_OK);
  EXPECT_EQ(input->Disconnect(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
  MediaTypeValue type;
  PcmSpec{}.Into(&type);
  EXPECT_EQ(input->ReceiveConnection(&upstream, &type), VFW_E_NOT_STOPPED);
  EXPECT_EQ(filter->Stop(), S_OK);
}

// Pin and filter information: names cut to 127 units, null names, the references handed out.
TEST_F(ModuleInterface, PinAndFilterInformation) {
  PIN_INFO info;
  ASSERT_EQ(input->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Audio In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(info.pFilter, filter.get());
  info.pFilter->Release();
  EXPECT_EQ(input->QueryPinInfo(nullptr), E_POINTER);
  LPWSTR id = nullptr;
  ASSERT_EQ(output->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  CoTaskMemFree(id);
  EXPECT_EQ(output->QueryId(nullptr), E_POINTER);
  PIN_DIRECTION dir;
  EXPECT_EQ(output->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  EXPECT_EQ(output->QueryAccept(nullptr), E_POINTER);

  FakeGraph graph;
  std::u16string longName(300, u'x');
  for (int i = 0; i < 300; ++i) longName[i] = static_cast<char16_t>(u'a' + i % 26);
  EXPECT_EQ(filter->JoinFilterGraph(&graph, longName.c_str()), S_OK);
  EXPECT_EQ(graph.RefCount(), 0);
  FILTER_INFO finfo;
  ASSERT_EQ(filter->QueryFilterInfo(&finfo), S_OK);
  EXPECT_EQ(std::u16string(finfo.achName), longName.substr(0, 127));
  EXPECT_EQ(finfo.pGraph, &graph);
  EXPECT_EQ(graph.RefCount(), 1);
  finfo.pGraph->Release();
  EXPECT_EQ(filter->JoinFilterGraph(&graph, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&finfo), S_OK);
  EXPECT_EQ(std::u16string(finfo.achName), u"");
  finfo.pGraph->Release();
  EXPECT_EQ(filter->JoinFilterGraph(nullptr, u""), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&finfo), S_OK);
  EXPECT_EQ(finfo.pGraph, nullptr);
  EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
}

// Aggregated: every interface of the filter answers IUnknown with the outer object, and every
// reference to the filter, its pins, their seeking and its enumerators lands on the outer object.
TEST_F(ModuleInterface, AggregatedIdentityAndCounts) {
  {
    CountingUnknown outer;
    ComPtr<IBaseFilter> wrong;
    EXPECT_EQ(CoCreateInstance(kWrapper, &outer, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               wrong.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(wrong.get(), nullptr);
    ASSERT_EQ(CoCreateInstance(kWrapper, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer.aggregated.put_void()),
              S_OK);
    EXPECT_EQ(outer.RefCount(), 0);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(QueryInto(&outer, IID_IBaseFilter, f), S_OK);
    EXPECT_EQ(outer.RefCount(), 1);
    IUnknown* self = &outer;
    for (REFIID iid : {IID_IBaseFilter, IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup}) {
      ComPtr<IUnknown> part, id;
      ASSERT_EQ(QueryInto(f.get(), iid, part), S_OK);
      ASSERT_EQ(QueryInto(part.get(), IID_IUnknown, id), S_OK);
      EXPECT_EQ(id.get(), self);
    }
    ComPtr<IUnknown> inner;
    ASSERT_EQ(QueryInto(outer.aggregated.get(), IID_IUnknown, inner), S_OK);
    EXPECT_EQ(inner.get(), outer.aggregated.get());
    inner.reset();
    ComPtr<IPin> pin;
    ASSERT_EQ(f->FindPin(u"Out", pin.put()), S_OK);
    EXPECT_EQ(outer.RefCount(), 2);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(QueryInto(pin.get(), IID_IMediaSeeking, seeking), S_OK);
    EXPECT_EQ(outer.RefCount(), 3);
    PIN_INFO info;
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(outer.RefCount(), 4);
    ComPtr<IUnknown> id;
    ASSERT_EQ(QueryInto(info.pFilter, IID_IUnknown, id), S_OK);
    EXPECT_EQ(id.get(), self);
    info.pFilter->Release();
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(f->EnumPins(pins.put()), S_OK);
    EXPECT_EQ(outer.RefCount(), 5);
    pins.reset();
    id.reset();
    seeking.reset();
    pin.reset();
    f.reset();
    EXPECT_EQ(outer.RefCount(), 0);
    outer.aggregated.reset();
  }
}

// ConnectedTo takes no lock, so it may run while the application's thread connects and
// disconnects the pin. Whatever it answers, the pin it hands out carries exactly one reference
// (and a VFW_E_NOT_CONNECTED hands out none): the upstream pin's count ends where it began.
// Under ThreadSanitizer the unsynchronised double read of the peer is reported at once.
TEST_F(ModuleInterface, ConnectedToWhileThePinConnectsHandsOutExactlyTheReferenceItReports) {
  MediaTypeValue type;
  PcmSpec{}.Into(&type);
  std::atomic<bool> done{false};
  std::atomic<long> unbalanced{0};  // references handed out minus those the answers carried
  std::atomic<bool> asking{false};
  std::thread asker([&] {
    asking = true;
    while (!done.load(std::memory_order_relaxed)) {
      IPin* peer = nullptr;
      const HRESULT hr = input->ConnectedTo(&peer);
      if (hr == S_OK && peer) peer->Release();
      if (hr == S_OK && !peer) unbalanced.fetch_add(1);
      if (hr != S_OK && peer) unbalanced.fetch_add(1);
    }
  });
  while (!asking) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    ASSERT_EQ(input->Disconnect(), S_OK);
  }
  done = true;
  asker.join();
  EXPECT_EQ(unbalanced.load(), 0);
  EXPECT_EQ(upstream.RefCount(), 0) << "references taken by ConnectedTo and never handed out";
}

}  // namespace
