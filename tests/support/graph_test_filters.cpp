/*
 * Drives real graphs with a source, a relay and a sink whose behaviour a test controls and
 * observes. The source's thread fills a buffer from the connection's allocator and sends it; an
 * input pin checks it under its receive lock and passes it to its filter's handler, which forwards
 * it or records it. The filter lock serialises state changes, seeks and flushes, while the stream
 * lock and the receive locks cover deliveries. A Stop passes through the delivery lock to wait for
 * the work in hand, and marks the filter stopped only after that.
 */
#include "tests/support/graph_test_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "framework/wide_string.h"
#include "platform/guids.h"

// Wakes every waiter, since each may be waiting for a different entry or count.
void StateLog::Add(std::string entry) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back(std::move(entry));
  added_.notify_all();
}

// The count covers entries already in the log, so a wait for two "ended" returns at once if both
// are there. Clear takes them out of the count again.
bool StateLog::WaitFor(const std::string& entry, int count, DWORD timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return added_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    return std::count(entries_.begin(), entries_.end(), entry) >= count;
  });
}

std::vector<std::string> StateLog::Entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_;
}

void StateLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
}

TypeSpec StreamType() { return TypeSpec{MEDIATYPE_Stream, GUID_NULL, GUID_NULL, {}}; }

namespace {

constexpr CLSID kTestFilterClass = MakeGuid("6A1D5E0C-3B2F-4C8A-9D71-0E4F2A6B8C13");

HRESULT AcceptStream(const AM_MEDIA_TYPE* type) {
  return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// The base is constructed before `filterLock`, so it may keep the address but must not enter the
// lock in its constructor.
GraphTestFilter::GraphTestFilter(std::string tag, StateLog* log)
    : FilterCore("graph test filter", nullptr, &filterLock, kTestFilterClass),
      tag(std::move(tag)),
      log_(log) {}

GraphTestFilter::~GraphTestFilter() = default;

HRESULT GraphTestFilter::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (offeredClock && out && iid == IID_IReferenceClock) return HandOutInterface(offeredClock, out);
  return FilterCore::InnerQueryInterface(iid, out);
}

PinCore* GraphTestFilter::PinAt(LONG index) noexcept {
  if (index < 0 || index >= PinCount()) return nullptr;
  return pins[static_cast<std::size_t>(index)].get();
}

HRESULT GraphTestFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept {
  // Only joining can be refused. Leaving, with a null graph, goes to the base even when
  // `joinResult` is a failure, so a test can still take its graph apart.
  if (graph && FAILED(joinResult)) return joinResult;
  return FilterCore::JoinFilterGraph(graph, name);
}

HRESULT GraphTestFilter::SetSyncSource(IReferenceClock* clock) noexcept {
  if (clock && FAILED(syncSourceResult)) return syncSourceResult;
  return FilterCore::SetSyncSource(clock);
}

// The filter lock is held until the thread has started, so no Stop can come between the two. The
// call is logged even when it is refused.
HRESULT GraphTestFilter::Pause() noexcept {
  ScopedLock hold(&filterLock);
  Log("Pause");
  if (FAILED(pauseResult)) return pauseResult;
  // Read before the base changes the state. Pausing from running must not start a second thread:
  // assigning to a std::thread that is still joinable terminates the process.
  const bool starting = State() == State_Stopped;
  const HRESULT hr = FilterCore::Pause();
  if (SUCCEEDED(hr) && starting) StartStreaming();
  return hr;
}

HRESULT GraphTestFilter::Run(REFERENCE_TIME start) noexcept {
  ScopedLock hold(&filterLock);
  Log("Run");
  runStart = start;
  return FilterCore::Run(start);
}

GraphTestInputPin::GraphTestInputPin(GraphTestFilter* filter, CritSection* lock, void* owner,
                                     ReceiveHandler receive, EndHandler endOfStream,
                                     StateLog* events)
    : InputPinCore("graph test input pin", filter, lock, nullptr, u"In"),
      owner_(owner),
      receive_(receive),
      endOfStream_(endOfStream),
      events_(events) {}

HRESULT GraphTestInputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  return AcceptStream(type);
}

HRESULT GraphTestInputPin::FinishConnect(IPin* other) noexcept {
  ++connections;
  return InputPinCore::FinishConnect(other);
}

HRESULT GraphTestInputPin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"In", id);
}

HRESULT GraphTestInputPin::Receive(IMediaSample* sample) noexcept {
  // Taken before the base's checks, so that a Stop which deactivates the pin and then gets this
  // lock knows no handler is still at work.
  ScopedLock hold(&receiveLock);
  const HRESULT hr = InputPinCore::Receive(sample);
  // Success codes other than S_OK, such as S_FALSE, also keep the sample from the handler.
  if (hr != S_OK) return hr;
  return receive_(owner_, sample);
}

HRESULT GraphTestInputPin::EndOfStream() noexcept {
  ScopedLock hold(&receiveLock);
  const HRESULT hr = CanStream();
  if (hr != S_OK) return hr;
  return endOfStream_(owner_);
}

// Does not take the receive lock: a Receive may be holding it, and the flush has to get past to
// release that delivery. The count and the event follow the step, so a test that sees them knows
// the flush was handled.
HRESULT GraphTestInputPin::BeginFlush() noexcept {
  const HRESULT hr = BeginFlushStep();
  ++beginFlushes;
  if (events_) events_->Add("BeginFlush");
  return hr;
}

HRESULT GraphTestInputPin::EndFlush() noexcept {
  const HRESULT hr = EndFlushStep();
  ++endFlushes;
  if (events_) events_->Add("EndFlush");
  return hr;
}

HRESULT GraphTestInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                      double rate) noexcept {
  const HRESULT hr = InputPinCore::NewSegment(start, stop, rate);
  if (events_) events_->Add("NewSegment " + std::to_string(start));
  return hr;
}

GraphTestOutputPin::GraphTestOutputPin(GraphTestFilter* filter, CritSection* lock, LONG buffers,
                                       LONG bufferBytes, TypeSpec type, IMediaSeeking* seeking)
    : OutputPinCore("graph test output pin", filter, lock, nullptr, u"Out"),
      buffers_(buffers),
      bufferBytes_(bufferBytes),
      type_(std::move(type)),
      seeking_(seeking) {}

HRESULT GraphTestOutputPin::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (seeking_ && out && iid == IID_IMediaSeeking) return HandOutInterface(seeking_, out);
  return OutputPinCore::InnerQueryInterface(iid, out);
}

HRESULT GraphTestOutputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  return type->majortype == type_.majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// VFW_S_NO_MORE_ITEMS is a success code, so a caller must compare with S_OK to know that a type
// was filled in.
HRESULT GraphTestOutputPin::PreferredType(LONG position, MediaTypeValue* type) noexcept {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  MediaTypeValue filled;
  if (!FillMediaType(&filled, type_)) return E_OUTOFMEMORY;
  type->Assign(filled);
  // A copy that lost its format block is no proposal.
  return type->cbFormat == filled.cbFormat ? S_OK : E_OUTOFMEMORY;
}

// Ignores the properties passed in and asks for the filter's own count and size, with alignment 1
// and no prefix.
HRESULT GraphTestOutputPin::SizeBuffers(IMemAllocator* candidate,
                                        ALLOCATOR_PROPERTIES*) noexcept {
  ALLOCATOR_PROPERTIES wanted{buffers_, bufferBytes_, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  return candidate->SetProperties(&wanted, &granted);
}

HRESULT GraphTestOutputPin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"Out", id);
}

GraphTestSource::GraphTestSource(std::string tag, StateLog* log, Setup setup)
    : GraphTestFilter(std::move(tag), log), setup_(setup) {
  // Ties a SetPositions on the output pin to a real restart of the stream, on the thread that
  // called it.
  seeking_.onSetPositions = [this](LONGLONG position) { SeekTo(position); };
  auto pin = std::make_unique<GraphTestOutputPin>(this, &filterLock, setup.buffers,
                                                  setup.sampleBytes, setup.type, &seeking_);
  output_ = pin.get();
  pins.push_back(std::move(pin));
}

GraphTestSource::~GraphTestSource() {
  // A test that failed before stopping its graph still ends the thread.
  if (thread_.joinable()) {
    // Destroying a joinable std::thread would terminate the process, and without the flag an
    // endless stream would never let the join return.
    stopRequested_ = true;
    thread_.join();
  }
}

// Everything the new thread reads is set before it starts: a stop flag left set would end it at
// once, and it takes the last entry of `streamRuns_` as its own run.
void GraphTestSource::StartStreaming() {
  stopRequested_ = false;
  nextIndex_ = firstIndex_;
  if (setup_.clock) {
    std::lock_guard<std::mutex> hold(recordsLock_);
    streamRuns_.push_back(StreamRun{firstIndex_, Tick(), 0});
  }
  thread_ = std::thread([this] { Stream(); });
}

std::vector<GraphTestSource::StreamRun> GraphTestSource::StreamRuns() const {
  std::lock_guard<std::mutex> hold(recordsLock_);
  return streamRuns_;
}

std::vector<GraphTestSource::SentSample> GraphTestSource::Sent() const {
  std::lock_guard<std::mutex> hold(recordsLock_);
  return sentSamples_;
}

void GraphTestSource::Stream() noexcept {
  // Returns on every way out of the loop, so "ended" is logged once for each thread.
  StreamSamples();
  runs.Add("ended");
}

void GraphTestSource::StreamSamples() noexcept {
  // Set before this thread started, while no other streamed.
  const LONG first = firstIndex_;
  LONG run = 0;
  if (setup_.clock) {
    std::lock_guard<std::mutex> hold(recordsLock_);
    run = static_cast<LONG>(streamRuns_.size()) - 1;
  }
  // Continues the byte count as if all earlier samples had been sent: starting at sample 20 with
  // 16 bytes each gives 320 & 0xFF = 64.
  BYTE next = static_cast<BYTE>((first * setup_.sampleBytes) & 0xFF);
  for (LONG index = first; setup_.samples < 0 || index < setup_.samples; ++index) {
    nextIndex_ = index;
    // Held from the stop check to the end of the delivery. Once Stop has set the flag and passed
    // through this lock, no further sample is sent.
    std::lock_guard<std::mutex> delivering(streamLock_);
    if (stopRequested_) return;
    ComPtr<IMediaSample> sample;
    // Blocks while every buffer is downstream; fails once the allocator is decommitted.
    if (FAILED(output_->AcquireBuffer(sample.put(), nullptr, nullptr, 0))) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    for (LONG i = 0; i < setup_.sampleBytes; ++i) data[i] = next++;
    // The tag overwrites bytes already counted, so the sequence is not shifted: with 16-byte
    // samples, sample 1 still holds 24 to 31 in its last eight bytes.
    if (setup_.tagged) {
      const LONG tag[2] = {run, index};
      std::memcpy(data, tag, sizeof(tag));
    }
    sample->SetActualDataLength(setup_.sampleBytes);
    REFERENCE_TIME start = index * kSampleTime;
    REFERENCE_TIME stop = start + kSampleTime;
    sample->SetTime(&start, &stop);
    // `syncEvery` must not be 0, as it divides. With 3, samples 0, 3 and 6 are sync points.
    sample->SetSyncPoint(index % setup_.syncEvery == 0 ? TRUE : FALSE);
    if (index == setup_.typeChangeAt) {
      MediaTypeValue audio;
      audio.PutMajorType(MEDIATYPE_Audio);
      sample->SetMediaType(&audio);
    }
    // Counted before Send, so a refused sample counts too, and code running inside the sink's
    // Receive already sees it included.
    ++sent_;
    const HRESULT sent = output_->Send(sample.get());
    if (setup_.clock) {
      // Ticked before taking the lock, so that waiting for it cannot make the return look later.
      const ULONG returnedAt = Tick();
      std::lock_guard<std::mutex> hold(recordsLock_);
      sentSamples_.push_back(SentSample{run, index, returnedAt, sent});
    }
    nextIndex_ = index + 1;
    lastSend_ = sent;
    // Any other result, S_FALSE included, ends the run without an end of stream.
    if (sent != S_OK) return;
  }
  // Also reached when the run starts past the last sample: with 3 samples, a seek to 5000 sends
  // only the end of stream.
  if (setup_.endOfStream) {
    std::lock_guard<std::mutex> delivering(streamLock_);
    if (!stopRequested_) output_->SendEndOfStream();
  }
}

void GraphTestSource::SeekTo(LONGLONG position) noexcept {
  ScopedLock hold(&filterLock);
  // The division rounds down, but the segment keeps the exact position: 2500 restarts at sample 2,
  // whose time is 2000, in a segment starting at 2500. A SetPositions without a current position
  // arrives as 0 and restarts from the beginning.
  Restart_Locked(static_cast<LONG>(position / kSampleTime), &position);
}

void GraphTestSource::Flush() noexcept {
  ScopedLock hold(&filterLock);
  // The index is read before the flush begins, so a sample still inside Send is sent again in the
  // new run.
  if (thread_.joinable()) Restart_Locked(nextIndex_, nullptr);
}

bool GraphTestSource::Restart_Locked(LONG first, const LONGLONG* segmentStart) noexcept {
  // A thread that has sent everything stays joinable until joined, so a seek after the end of
  // stream still flushes and streams again. The streaming thread itself must not get here, as it
  // would join itself.
  const bool streaming = thread_.joinable();
  if (streaming) {
    stopRequested_ = true;
    if (setup_.clock) {
      const ULONG flushedAt = Tick();
      std::lock_guard<std::mutex> hold(recordsLock_);
      streamRuns_.back().flushedAt = flushedAt;
    }
    // The downstream filter refuses what is in flight (so the thread's Send returns) and gives
    // back the buffers it holds (so its GetBuffer does).
    output_->SendBeginFlush();
    // The old thread must be gone before the flush ends, or the downstream pin could accept one of
    // its samples as new data.
    thread_.join();
    output_->SendEndFlush();
  }
  // Written only after the join, because the streaming thread reads it without a lock.
  firstIndex_ = first;
  if (!streaming) return false;  // the next Pause from stopped starts there
  if (segmentStart) {
    // Sent before the thread starts, so the segment reaches downstream ahead of its first sample.
    output_->SendNewSegment(*segmentStart, std::numeric_limits<REFERENCE_TIME>::max(), 1.0);
  }
  StartStreaming();
  return true;
}

HRESULT GraphTestSource::Stop() noexcept {
  ScopedLock hold(&filterLock);
  Log("Stop");
  if (State() == State_Stopped) return S_OK;
  stopRequested_ = true;
  // Waits for the delivery in progress: this is where stopping upstream first would hang.
  { std::lock_guard<std::mutex> barrier(streamLock_); }
  if (output_->IsConnected()) output_->Deactivate();
  // Comes after Deactivate, and `state` changes only once the thread has ended.
  if (thread_.joinable()) thread_.join();
  state = State_Stopped;
  return S_OK;
}

GraphTestRelay::GraphTestRelay(std::string tag, StateLog* log)
    : GraphTestFilter(std::move(tag), log) {
  auto input = std::make_unique<GraphTestInputPin>(this, &filterLock, this, &Forward, &ForwardEnd);
  auto output = std::make_unique<GraphTestOutputPin>(this, &filterLock, 2, 16);
  input_ = input.get();
  output_ = output.get();
  // The order fixes the indexes: Input() is pin 0 and Output() is pin 1.
  pins.push_back(std::move(input));
  pins.push_back(std::move(output));
}

HRESULT GraphTestRelay::Forward(void* self, IMediaSample* sample) {
  // Passes on the same sample, not a copy, on the upstream thread, and returns the downstream
  // result so that a refusal reaches the source.
  return static_cast<GraphTestRelay*>(self)->output_->Send(sample);
}

HRESULT GraphTestRelay::ForwardEnd(void* self) {
  return static_cast<GraphTestRelay*>(self)->output_->SendEndOfStream();
}

HRESULT GraphTestRelay::Stop() noexcept {
  ScopedLock hold(&filterLock);
  Log("Stop");
  if (State() == State_Stopped) return S_OK;
  // The relay has no thread of its own. New samples are shut out first, then the receive lock
  // waits for a forward in progress, and only then does the output go down.
  if (input_->IsConnected()) input_->Deactivate();
  { ScopedLock barrier(&input_->receiveLock); }
  if (output_->IsConnected()) output_->Deactivate();
  state = State_Stopped;
  return S_OK;
}

GraphTestSink::GraphTestSink(std::string tag, StateLog* log)
    : GraphTestFilter(std::move(tag), log) {
  auto input =
      std::make_unique<GraphTestInputPin>(this, &filterLock, this, &Take, &End, &events);
  input_ = input.get();
  pins.push_back(std::move(input));
}

// Called from the input pin's Receive, whose lock guards all the fields changed here.
HRESULT GraphTestSink::Take(void* self, IMediaSample* sample) {
  auto* sink = static_cast<GraphTestSink*>(self);
  if (!sink->recordsSamples) {
    ++sink->samples_;
    if (sink->duringReceive) sink->duringReceive(sample);
    return S_OK;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  sink->bytes_.insert(sink->bytes_.end(), data, data + sample->GetActualDataLength());
  ++sink->samples_;
  // A held sample keeps its buffer out of the pool: with two buffers, the source's third
  // AcquireBuffer blocks until Stop.
  if (sink->holdSamples) sink->held_.emplace_back(sample);
  sink->delivered_.push_back(DescribeSample(sample));
  sink->events.Add("Sample");
  if (sink->duringReceive) sink->duringReceive(sample);
  return S_OK;
}

HRESULT GraphTestSink::End(void* self) {
  auto* sink = static_cast<GraphTestSink*>(self);
  ++sink->endsOfStream_;
  // Logged before EC_COMPLETE is posted, so the event is in the log by the time the graph hears of
  // completion.
  sink->events.Add("EndOfStream");
  if (sink->postsCompletion) sink->PostGraphEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

// Waits for a Receive in progress, so the copy never shows a half-recorded sample.
std::vector<BYTE> GraphTestSink::Bytes() {
  ScopedLock hold(&input_->receiveLock);
  return bytes_;
}

LONG GraphTestSink::SamplesReceived() {
  ScopedLock hold(&input_->receiveLock);
  return samples_;
}

LONG GraphTestSink::EndsOfStream() {
  ScopedLock hold(&input_->receiveLock);
  return endsOfStream_;
}

std::vector<DeliveredSample> GraphTestSink::Delivered() {
  ScopedLock hold(&input_->receiveLock);
  return delivered_;
}

HRESULT GraphTestSink::Stop() noexcept {
  ScopedLock hold(&filterLock);
  Log("Stop");
  if (State() == State_Stopped) return S_OK;
  // Decommitting the allocator lets go of an upstream thread waiting for a buffer.
  if (input_->IsConnected()) input_->Deactivate();
  {
    // Declared before the lock so that it is destroyed after it: the samples are released once the
    // receive lock is free.
    std::vector<ComPtr<IMediaSample>> released;
    // Under the receive lock, so that no Receive holds a sample once the sink is stopped.
    ScopedLock barrier(&input_->receiveLock);
    state = State_Stopped;
    released.swap(held_);
  }
  if (afterStop) afterStop();
  return S_OK;
}
