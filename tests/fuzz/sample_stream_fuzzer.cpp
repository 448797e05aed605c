// Sequences of received samples through the real wrapper filter: made by its creation
// function, its input pin connected to a fake upstream pin that announces a real allocator of
// the stand-in, its output pin to a recording fake downstream pin, paused; then samples of
// arbitrary lengths, times, flags, stream identifiers and type changes, alone or several in one
// ReceiveMultiple, end of stream, flushes, new segments, stops and pauses, and the input
// connection made again at another depth, as the input says (see sample_stream_input.h).
//
// Oracle: a model of the stream state the frame and the wrapper keep (streaming, flushing,
// end of stream, a run-time error after a refused type change, the depth in force and the
// remembered times) gives the result of every call and exactly what downstream must have
// seen since: each converted piece's bytes from a scalar byte reversal of the input, its
// length, sync point, times and no discontinuity; samples of other streams passed as they
// are; the stream events in order. Nothing is left alive after the input.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/default_allocator.h"
#include "framework/xform_output_pin.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "tests/filter/wrapper_harness.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/media_type_input.h"
#include "tests/fuzz/sample_stream_input.h"
#include "tests/support/fake_pin.h"
#include "tests/support/media_types.h"

namespace {

// A type as the input chooses it.
void MakeType(StreamType choice, MediaTypeValue* type) {
  ClearMediaTypeRecord(type);
  ResetMediaTypeRecord(type);
  PcmSpec pcm;
  switch (choice) {
    case StreamType::kPcm8: pcm = {.bits = 8, .channels = 1, .rate = 8000}; break;
    case StreamType::kPcm16: pcm = {.bits = 16, .channels = 2, .rate = 44100}; break;
    case StreamType::kPcm24: pcm = {.bits = 24, .channels = 2, .rate = 48000}; break;
    case StreamType::kPcm32: pcm = {.bits = 32, .channels = 1, .rate = 96000}; break;
    case StreamType::kFloat:
      pcm = {.bits = 32, .channels = 2, .rate = 48000, .formatTag = 3};
      break;
    case StreamType::kPcm12: pcm = {.bits = 12, .channels = 1, .rate = 8000}; break;
    case StreamType::kShortBlock:
      pcm = {.bits = 16, .channels = 2, .rate = 44100, .formatBytes = 12};
      break;
    case StreamType::kByteStream:
    case StreamType::kCount: type->majortype = MEDIATYPE_Stream; return;
  }
  FUZZ_CHECK(FillMediaType(type, pcm.Type()));
}

// The bytes of one audio sample that the wrapper reverses with this type in force, or 0 for a
// type it refuses.
std::size_t SampleBytesOf(StreamType choice) {
  switch (choice) {
    case StreamType::kPcm8: return 1;
    case StreamType::kPcm16: return 2;
    case StreamType::kPcm24: return 3;
    case StreamType::kPcm32: return 4;
    default: return 0;
  }
}

StreamType TakeStreamType(FuzzReader& in) {
  return static_cast<StreamType>(in.TakeBelow(static_cast<unsigned>(StreamType::kCount)));
}

// The reference conversion, one byte at a time: every whole sample reversed, what is left of a
// partial one copied as it is.
std::vector<BYTE> Reversed(const BYTE* in, std::size_t count, std::size_t width) {
  std::vector<BYTE> out(in, in + count);
  for (std::size_t at = 0; at + width <= count; at += width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = in[at + width - 1 - i];
  }
  return out;
}

// A committed allocator of the stand-in: where the upstream filter's samples come from.
class Pool {
 public:
  explicit Pool(LONG size) : size_(size) {
    FUZZ_CHECK_EQ(MakeDefaultAllocator(allocator_.put()), S_OK);
    // Enough buffers for the samples of one ReceiveMultiple.
    ALLOCATOR_PROPERTIES request{4, size, 1, 0};
    ALLOCATOR_PROPERTIES granted{};
    FUZZ_CHECK_EQ(allocator_->SetProperties(&request, &granted), S_OK);
    Commit();
  }
  ~Pool() { allocator_->Decommit(); }
  // As the upstream filter commits its allocator when it starts streaming.
  void Commit() { FUZZ_CHECK_EQ(allocator_->Commit(), S_OK); }
  // An empty sample, or none while the allocator is decommitted.
  ComPtr<IMediaSample> Take() {
    ComPtr<IMediaSample> sample;
    allocator_->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT);
    return sample;
  }
  IMemAllocator* allocator() const { return allocator_.get(); }
  LONG size() const { return size_; }

 private:
  ComPtr<IMemAllocator> allocator_;
  LONG size_;
};

// One sample downstream must have received.
struct Expected {
  IMediaSample* passed;  // a sample of another stream, passed as it is; null for a conversion
  std::vector<BYTE> data;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
};

class StreamRun {
 public:
  explicit StreamRun(FuzzReader& in)
      : depthChoice(in.TakeBelow(std::size(kStreamDepths))),
        small(static_cast<LONG>(1 + in.Take<std::uint16_t>() % kMostBufferBytes)),
        large(small.size() * static_cast<LONG>(1 + in.TakeBelow(8))) {
    FUZZ_CHECK(filter != nullptr);
    input = static_cast<PcmWrapperInputPin*>(filter->PinAt(0));
    output = static_cast<XformOutputPin*>(filter->PinAt(1));
    FUZZ_CHECK(input && output);

    sampleBytes = kStreamDepths[depthChoice] / 8;
    MediaTypeValue type;
    MakeType(static_cast<StreamType>(depthChoice), &type);
    FUZZ_CHECK_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    FUZZ_CHECK_EQ(input->NotifyAllocator(small.allocator(), FALSE), S_OK);
    FUZZ_CHECK_EQ(output->Connect(&downstream, nullptr), S_OK);
    // The wrapper's rule: one output buffer of four times the upstream buffers.
    outputCapacity = 4 * static_cast<std::size_t>(small.size());
    FUZZ_CHECK_EQ(filter->Pause(), S_OK);
    streaming = true;
    downstream.calls.clear();
    downstream.delivered.clear();
  }

  ~StreamRun() {
    FUZZ_CHECK_EQ(filter->Stop(), S_OK);
    FUZZ_CHECK_EQ(output->Disconnect(), S_OK);
    FUZZ_CHECK_EQ(input->Disconnect(), S_OK);
    made.reference.reset();
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();
    upstream.connectedTo.reset();
    FUZZ_CHECK_EQ(upstream.RefCount(), 0);
    FUZZ_CHECK_EQ(downstream.RefCount(), 0);
  }

  void Step(FuzzReader& in) {
    switch (static_cast<StreamOp>(in.TakeBelow(static_cast<unsigned>(StreamOp::kCount)))) {
      case StreamOp::kSample: Sample(in); break;
      case StreamOp::kEndOfStream: EndOfStream(); break;
      case StreamOp::kBeginFlush: BeginFlush(); break;
      case StreamOp::kEndFlush: EndFlush(); break;
      case StreamOp::kNewSegment: NewSegment(in); break;
      case StreamOp::kStop: Stop(); break;
      case StreamOp::kPause: Pause(); break;
      case StreamOp::kDownstream:
        downstream.receiveResult = kDownstreamAnswers[in.TakeBelow(std::size(kDownstreamAnswers))];
        break;
      case StreamOp::kQueryAccept: QueryAccept(in); break;
      case StreamOp::kReceiveMultiple: Multiple(in); break;
      case StreamOp::kReconnect: Reconnect(in); break;
      case StreamOp::kCount: break;
    }
    CheckDownstream();
  }

 private:
  // The refusals of the input pin's checks, in their order; S_OK when it streams.
  HRESULT StreamRefusal() const {
    if (flushing) return S_FALSE;
    if (!streaming) return VFW_E_WRONG_STATE;
    if (runtimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
  }

  // A sample as the input describes it, made from the stand-in's allocator.
  struct Made {
    ComPtr<IMediaSample> sample;
    BYTE* buffer = nullptr;
    std::vector<BYTE> data;
    std::uint8_t flags = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    DWORD streamId = AM_STREAM_MEDIA;
    StreamType typeChoice = StreamType::kCount;
  };

  Made MakeSample(FuzzReader& in) {
    Made made;
    made.flags = in.Take<std::uint8_t>();
    const std::uint8_t flags = made.flags;
    // The upstream filter's own pool is decommitted while the filter is stopped.
    Pool& pool = (flags & kFromLargePool) || !streaming ? large : small;
    const LONG length = static_cast<LONG>(in.Take<std::uint16_t>() % (pool.size() + 1));
    if (flags & kTimed) {
      made.start = in.Take<LONGLONG>();
      made.stop = in.Take<LONGLONG>();
    }
    if (flags & kOtherStream) made.streamId = in.Take<DWORD>();
    if (flags & kTypeChange) made.typeChoice = TakeStreamType(in);
    const std::size_t given = in.Take<std::uint16_t>();
    made.data = in.TakeBytes(std::min(given, static_cast<std::size_t>(length)));
    for (std::size_t i = made.data.size(); i < static_cast<std::size_t>(length); ++i) {
      made.data.push_back(static_cast<BYTE>(i * 37 + 11));
    }

    made.sample = pool.Take();
    IMediaSample* sample = made.sample.get();
    FUZZ_CHECK(sample);
    FUZZ_CHECK_EQ(sample->GetPointer(&made.buffer), S_OK);
    if (length > 0) std::memcpy(made.buffer, made.data.data(), made.data.size());
    FUZZ_CHECK_EQ(sample->SetActualDataLength(length), S_OK);
    if (flags & kTimed) FUZZ_CHECK_EQ(sample->SetTime(&made.start, &made.stop), S_OK);
    sample->SetSyncPoint((flags & kSyncPoint) ? TRUE : FALSE);
    sample->SetDiscontinuity((flags & kDiscontinuity) ? TRUE : FALSE);
    sample->SetPreroll((flags & kPreroll) ? TRUE : FALSE);
    if (flags & kTypeChange) {
      MediaTypeValue type;
      MakeType(made.typeChoice, &type);
      FUZZ_CHECK_EQ(sample->SetMediaType(&type), S_OK);
    }
    if (made.streamId != AM_STREAM_MEDIA) {
      ComPtr<IMediaSample2> sample2;
      FUZZ_CHECK_EQ(QueryInto(sample, IID_IMediaSample2, sample2), S_OK);
      AM_SAMPLE2_PROPERTIES props{};
      FUZZ_CHECK_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
      props.dwStreamId = made.streamId;
      FUZZ_CHECK_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    }
    return made;
  }

  // The wrapper only reads what it receives.
  static void CheckUnchanged(const Made& made) {
    FUZZ_CHECK(made.data.empty() ||
               std::memcmp(made.buffer, made.data.data(), made.data.size()) == 0);
  }

  void Sample(FuzzReader& in) {
    const Made made = MakeSample(in);
    FUZZ_CHECK_EQ(input->MemInputPin()->Receive(made.sample.get()), ExpectedReceive(made));
    CheckUnchanged(made);
  }

  // Up to three samples in one ReceiveMultiple: received in turn until one is not taken with
  // S_OK.
  void Multiple(FuzzReader& in) {
    const unsigned count = 1 + in.TakeBelow(3);
    std::vector<Made> made;
    IMediaSample* samples[3] = {};
    for (unsigned i = 0; i < count; ++i) {
      made.push_back(MakeSample(in));
      samples[i] = made.back().sample.get();
    }
    LONG processed = -1;
    const HRESULT hr =
        input->MemInputPin()->ReceiveMultiple(samples, static_cast<LONG>(count), &processed);
    HRESULT expectedResult = S_OK;
    LONG expectedProcessed = 0;
    for (const Made& each : made) {
      expectedResult = ExpectedReceive(each);
      if (expectedResult != S_OK) break;
      ++expectedProcessed;
    }
    FUZZ_CHECK_EQ(hr, expectedResult);
    FUZZ_CHECK_EQ(processed, expectedProcessed);
    for (const Made& each : made) CheckUnchanged(each);
  }

  // The input connection made again with PCM of another depth, as a graph reconnects a pin:
  // stopped, disconnected, connected, the same allocator announced. The output connection
  // stays, with its buffers.
  void Reconnect(FuzzReader& in) {
    const auto depthChoice = static_cast<StreamType>(in.TakeBelow(std::size(kStreamDepths)));
    Stop();
    FUZZ_CHECK_EQ(input->Disconnect(), S_OK);
    MediaTypeValue type;
    MakeType(depthChoice, &type);
    FUZZ_CHECK_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    FUZZ_CHECK_EQ(input->NotifyAllocator(small.allocator(), FALSE), S_OK);
    sampleBytes = SampleBytesOf(depthChoice);
  }

  // The model of one Receive: its result, and what downstream must see of it.
  HRESULT ExpectedReceive(const Made& made) {
    const std::uint8_t flags = made.flags;
    const std::vector<BYTE>& data = made.data;
    const StreamType typeChoice = made.typeChoice;
    const HRESULT refusal = StreamRefusal();
    if (refusal != S_OK) return refusal;
    if (flags & kTypeChange) {
      // A type the wrapper cannot convert ends the stream with a run-time error. The pin's own
      // end of stream, which follows, is refused by that very error: nothing goes downstream.
      if (SampleBytesOf(typeChoice) == 0) {
        runtimeError = true;
        return VFW_E_INVALIDMEDIATYPE;
      }
    }
    if (made.streamId != AM_STREAM_MEDIA) {
      expected.push_back({made.sample.get(), data, 0, 0});
      return downstream.receiveResult;
    }
    if (flags & kTypeChange) sampleBytes = SampleBytesOf(typeChoice);
    if (endOfStream) return S_FALSE;
    if ((flags & kTimed) && (flags & kSyncPoint)) {
      lastStart = made.start;
      lastStop = made.stop;
    }
    // Pieces of at most one output buffer, each but the last of whole audio samples; the first
    // refusal downstream ends the sample's delivery.
    for (std::size_t offset = 0; offset < data.size();) {
      std::size_t piece = std::min(data.size() - offset, outputCapacity);
      if (piece < data.size() - offset) piece -= piece % sampleBytes;
      if (piece == 0) break;
      expected.push_back(
          {nullptr, Reversed(data.data() + offset, piece, sampleBytes), lastStart, lastStop});
      offset += piece;
      if (downstream.receiveResult != S_OK) break;
    }
    return S_OK;
  }

  void EndOfStream() {
    HRESULT expectedResult = StreamRefusal();
    if (expectedResult == S_OK) {
      endOfStream = true;
      calls.push_back("EndOfStream");
    }
    FUZZ_CHECK_EQ(input->EndOfStream(), expectedResult);
  }

  void BeginFlush() {
    // A repeated begin flush is not passed on.
    const HRESULT expectedResult = flushing ? S_FALSE : S_OK;
    if (!flushing) calls.push_back("BeginFlush");
    flushing = true;
    FUZZ_CHECK_EQ(input->BeginFlush(), expectedResult);
  }

  void EndFlush() {
    calls.push_back("EndFlush");
    flushing = false;
    runtimeError = false;
    FUZZ_CHECK_EQ(input->EndFlush(), S_OK);
  }

  void NewSegment(FuzzReader& in) {
    const REFERENCE_TIME start = in.Take<LONGLONG>();
    const REFERENCE_TIME stop = in.Take<LONGLONG>();
    const double rate = in.Take<std::uint16_t>() / 100.0;
    calls.push_back("NewSegment");
    FUZZ_CHECK_EQ(input->NewSegment(start, stop, rate), S_OK);
    FUZZ_CHECK(downstream.segmentStart == start && downstream.segmentStop == stop &&
               downstream.segmentRate == rate);
  }

  void Stop() {
    if (streaming) {
      // The input pin's deactivation ends a flush and a run-time error; Stop ends the
      // stream's end. The times and the depth stay.
      streaming = false;
      flushing = false;
      runtimeError = false;
      endOfStream = false;
    }
    FUZZ_CHECK_EQ(filter->Stop(), S_OK);
  }

  void Pause() {
    if (!streaming) small.Commit();
    streaming = true;
    FUZZ_CHECK_EQ(filter->Pause(), S_OK);
  }

  void QueryAccept(FuzzReader& in) {
    const StreamType choice = TakeStreamType(in);
    MediaTypeValue type;
    MakeType(choice, &type);
    // A question changes nothing: the depth in force stays.
    FUZZ_CHECK_EQ(input->QueryAccept(&type), SampleBytesOf(choice) != 0 ? S_OK : S_FALSE);
  }

  // Downstream saw exactly the samples and events the model says, in order.
  void CheckDownstream() {
    std::size_t sample = 0;
    std::size_t event = 0;
    for (const std::string& call : downstream.calls) {
      if (call == "Receive") {
        FUZZ_CHECK(sample < expected.size());
        const DeliveredSample& got = downstream.delivered[sample];
        const Expected& want = expected[sample];
        FUZZ_CHECK(got.data == want.data);
        if (want.passed) {
          FUZZ_CHECK(got.identity == want.passed);
        } else {
          FUZZ_CHECK(got.syncPoint);
          FUZZ_CHECK(!got.discontinuity);
          FUZZ_CHECK_EQ(got.timeResult, S_OK);
          FUZZ_CHECK_EQ(got.start, want.start);
          FUZZ_CHECK_EQ(got.stop, want.stop);
        }
        ++sample;
      } else {
        FUZZ_CHECK(event < calls.size());
        if (call != calls[event]) FuzzFailure(__FILE__, __LINE__, ("unexpected " + call).c_str());
        ++event;
      }
    }
    FUZZ_CHECK_EQ(sample, expected.size());
    FUZZ_CHECK_EQ(event, calls.size());
    downstream.calls.clear();
    downstream.delivered.clear();
    expected.clear();
    calls.clear();
  }

  const unsigned depthChoice;
  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};
  Pool small;
  Pool large;
  MadeWrapper made;  // as the module's factory makes it; the run's one reference
  PcmWrapperFilter* const filter = made.filter;
  PcmWrapperInputPin* input = nullptr;
  XformOutputPin* output = nullptr;
  std::size_t outputCapacity = 0;

  // The model.
  bool streaming = false;
  bool flushing = false;
  bool endOfStream = false;
  bool runtimeError = false;
  std::size_t sampleBytes = 2;
  REFERENCE_TIME lastStart = 0;
  REFERENCE_TIME lastStop = 0;
  std::vector<Expected> expected;  // samples downstream must have received since the check
  std::vector<std::string> calls;  // stream events downstream must have received, in order
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NothingLeftAlive nothingLeft;
  FuzzReader in(data, size);
  StreamRun run(in);
  while (!in.Empty()) run.Step(in);
  return 0;
}
