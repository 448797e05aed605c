/*
 * Plays both neighbours of a filter under test and checks that it lets go of everything. The
 * constructor counts live objects, makes a committed upstream allocator and the filter, and finds
 * its pins; Start connects both sides and pauses. Push then fills a sample from that allocator and
 * hands it to the input pin, and whatever the filter delivers gathers in `downstream`. Finish
 * undoes all this in order and compares a second count with the first, so a reference the harness
 * itself still held would be blamed on the filter.
 */
#include "tests/support/filter_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "framework/default_allocator.h"
#include "framework/object_identity.h"
#include "platform/guids.h"
#include "platform/seeking_interfaces.h"
#include "standin/test_control.h"

namespace {

// The first pin of `filter` in `direction`.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return {};
  // `pin` lives for one pass, so a pin of the wrong direction is released before the next is
  // fetched. When the enumerator runs out, Next no longer answers S_OK and the result is an empty
  // pointer.
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) return {};
    PIN_DIRECTION its;
    if (SUCCEEDED(pin->QueryDirection(&its)) && its == direction) return pin;
  }
}

}  // namespace

FilterHarness::Census FilterHarness::Count() {
  return {LiveObjectCount.Load(), StandinTestLiveObjects(), StandinTestLiveTaskBlocks()};
}

// before_ is initialised ahead of the allocator and the filter, so both are missing from the first
// count and must be gone again by the second.
FilterHarness::FilterHarness(Creator create, TypeSpec inputType,
                             ALLOCATOR_PROPERTIES upstreamBuffers)
    : before_(Count()), inputType_(std::move(inputType)) {
  upstream.seeking = &upstreamSeeking;
  EXPECT_EQ(MakeDefaultAllocator(upstreamAllocator_.put()), S_OK);
  if (upstreamAllocator_) {
    ALLOCATOR_PROPERTIES granted{};
    EXPECT_EQ(upstreamAllocator_->SetProperties(&upstreamBuffers, &granted), S_OK);
    EXPECT_EQ(upstreamAllocator_->Commit(), S_OK);
  }
  HRESULT unused = S_OK;
  // The new filter has a count of 0. The QueryInterface below takes the first reference, and
  // filter_ is what keeps made_ valid.
  made_ = create(nullptr, &unused);
  EXPECT_NE(made_, nullptr) << "the creation function made no filter";
  if (!made_) return;
  EXPECT_EQ(made_->QueryInterface(IID_IBaseFilter, filter_.put_void()), S_OK);
  if (!filter_) return;
  input_ = PinOf(filter_.get(), PINDIR_INPUT);
  output_ = PinOf(filter_.get(), PINDIR_OUTPUT);
  EXPECT_TRUE(input_ && output_) << "the filter needs an input pin and an output pin";
  if (input_) {
    EXPECT_EQ(input_->QueryInterface(IID_IMemInputPin, memInput_.put_void()), S_OK);
  }
}

// A test that called Finish itself has already had the answer, so nothing is reported twice.
FilterHarness::~FilterHarness() {
  if (finished_) return;
  const std::string left = Finish();
  EXPECT_EQ(left, "") << "left alive by the filter";
}

HRESULT FilterHarness::ConnectInput() {
  if (!input_ || !memInput_) return E_UNEXPECTED;
  MediaTypeValue type;
  if (!FillMediaType(&type, inputType_)) return E_OUTOFMEMORY;
  // The input pin is called directly, as a connecting output pin would call it. The allocator is
  // announced only once the connection is accepted; FALSE says its samples are not read-only.
  const HRESULT hr = input_->ReceiveConnection(&upstream, &type);
  if (FAILED(hr)) return hr;
  return memInput_->NotifyAllocator(upstreamAllocator_.get(), FALSE);
}

HRESULT FilterHarness::ConnectOutput() {
  // The null type leaves the choice to the output pin.
  return output_ ? output_->Connect(&downstream, nullptr) : E_UNEXPECTED;
}

HRESULT FilterHarness::Start() {
  HRESULT hr = ConnectInput();
  if (SUCCEEDED(hr)) hr = ConnectOutput();
  if (SUCCEEDED(hr)) hr = Pause();
  // The records are cleared after a failure too; hr still holds the first one.
  upstream.calls.clear();
  downstream.calls.clear();
  return hr;
}

HRESULT FilterHarness::Pause() {
  const HRESULT hr = filter_->Pause();
  if (SUCCEEDED(hr)) upstreamAllocator_->Commit();
  return hr;
}

HRESULT FilterHarness::Run() {
  const HRESULT hr = filter_->Run(0);
  if (SUCCEEDED(hr)) upstreamAllocator_->Commit();
  return hr;
}

HRESULT FilterHarness::Stop() { return filter_->Stop(); }

HRESULT FilterHarness::Push(const std::vector<BYTE>& data, const PushedSample& how) {
  ComPtr<IMediaSample> sample;
  // The test's thread makes all the calls, so waiting for a free sample could hang for ever.
  // AM_GBF_NOWAIT turns that into a failure: with 4 buffers, a filter that keeps four samples
  // fails the fifth Push.
  HRESULT hr = upstreamAllocator_->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT);
  EXPECT_EQ(hr, S_OK) << "no upstream sample to push: the filter holds them all";
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  if (!data.empty()) {
    EXPECT_LE(data.size(), static_cast<std::size_t>(sample->GetSize())) << "data to push";
    // EXPECT_LE only notes the failure and goes on, so this return is what keeps the copy inside
    // the buffer: 5000 bytes for a 4096-byte sample stop here.
    if (data.size() > static_cast<std::size_t>(sample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(buffer, data.data(), data.size());
  }
  sample->SetActualDataLength(static_cast<LONG>(data.size()));
  if (how.times) {
    // SetTime takes pointers to non-const, and `how` is const, hence the copy.
    PushedSample::Times times = *how.times;
    sample->SetTime(&times.start, &times.stop);
  }
  sample->SetSyncPoint(how.syncPoint ? TRUE : FALSE);
  sample->SetDiscontinuity(how.discontinuity ? TRUE : FALSE);
  sample->SetPreroll(how.preroll ? TRUE : FALSE);
  if (how.typeChange) {
    MediaTypeValue type;
    EXPECT_TRUE(FillMediaType(&type, *how.typeChange));
    EXPECT_EQ(sample->SetMediaType(&type), S_OK);
  }
  if (how.streamId != AM_STREAM_MEDIA) {
    ComPtr<IMediaSample2> sample2;
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample2, sample2.put_void()), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    // The whole record is read first and written back with only the stream id changed, so that the
    // marks set above are handed back and not zeroed.
    if (sample2 && SUCCEEDED(sample2->GetProperties(sizeof(props),
                                                    reinterpret_cast<BYTE*>(&props)))) {
      props.dwStreamId = how.streamId;
      EXPECT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)),
                S_OK);
    }
  }
  return Push(sample.get());
}

HRESULT FilterHarness::Push(IMediaSample* sample) {
  return memInput_ ? memInput_->Receive(sample) : E_UNEXPECTED;
}

HRESULT FilterHarness::EndOfStream() { return input_->EndOfStream(); }
HRESULT FilterHarness::BeginFlush() { return input_->BeginFlush(); }
HRESULT FilterHarness::EndFlush() { return input_->EndFlush(); }

HRESULT FilterHarness::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return input_->NewSegment(start, stop, rate);
}

HRESULT FilterHarness::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = output_->QueryInterface(IID_IMediaSeeking, seeking.put_void());
  if (FAILED(hr)) return hr;
  // SetPositions may write the positions reached into its arguments. Using copies keeps `start`
  // and `stop` as asked for the new segment below.
  LONGLONG current = start;
  LONGLONG end = stop;
  hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &end,
                             AM_SEEKING_AbsolutePositioning);
  if (FAILED(hr)) return hr;
  hr = BeginFlush();
  if (FAILED(hr)) return hr;
  hr = EndFlush();
  if (FAILED(hr)) return hr;
  return NewSegment(start, stop);
}

std::vector<BYTE> FilterHarness::DeliveredBytes() const {
  std::vector<BYTE> joined;
  for (const DeliveredSample& sample : downstream.delivered)
    joined.insert(joined.end(), sample.data.begin(), sample.data.end());
  return joined;
}

std::string FilterHarness::Finish() {
  if (finished_) return "";
  // Set before the teardown, so a second call, or the destructor, does not repeat it.
  finished_ = true;
  if (filter_) {
    // Stop comes first because a pin refuses to disconnect while its filter is active.
    filter_->Stop();
    if (output_) output_->Disconnect();
    if (input_) input_->Disconnect();
  }
  // The fake pins outlive this function, so what they hold of the filter has to be released here,
  // before the count.
  downstream.connectedTo.reset();
  downstream.notifiedAllocator.reset();
  // What a test gave the fake pins to offer is the harness's to give back too.
  downstream.allocatorToOffer.reset();
  upstream.allocatorToOffer.reset();
  memInput_.reset();
  input_.reset();
  output_.reset();
  filter_.reset();
  // Cleared because it was never counted and may dangle once filter_ has let go.
  made_ = nullptr;
  if (upstreamAllocator_) upstreamAllocator_->Decommit();
  upstreamAllocator_.reset();
  // The downstream pin's copy of the connection type is the fake's, not the filter's.
  ClearMediaTypeRecord(&downstream.receivedType);
  ResetMediaTypeRecord(&downstream.receivedType);

  const Census after = Count();
  std::string left;
  // Adds one entry for each count that is not zero, parted by commas. A negative count is named
  // too: 3 before and 2 after gives "-1", the mark of a release too many.
  const auto note = [&left](LONG count, const char* what) {
    if (count == 0) return;
    if (!left.empty()) left += ", ";
    left += std::to_string(count) + " " + what;
  };
  note(after.moduleObjects - before_.moduleObjects, "module objects (the filter or its pins)");
  note(after.standinObjects - before_.standinObjects,
       "stand-in objects (an allocator kept by one of its samples)");
  note(after.taskBlocks - before_.taskBlocks, "task-memory blocks");
  // The fakes' own counts start at 0, so they need no earlier count to compare with.
  note(upstream.RefCount(), "references to the upstream pin");
  note(downstream.RefCount(), "references to the downstream pin");
  note(upstreamSeeking.RefCount(), "references to the upstream pin's seeking");
  return left;
}
