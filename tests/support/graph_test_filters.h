// Small filters on the framework's bases for tests that run a real graph: a source whose output
// pin delivers samples from a streaming thread of its own, through the allocator of the
// connection (the stand-in's memory allocator); a relay that hands each sample on; and a sink
// (a renderer) that takes them and reports end of stream with EC_COMPLETE. Each records its
// state changes, "<tag>.Stop", "<tag>.Pause", "<tag>.Run", in a log shared by the filters of a
// test, in the order they happen.
//
// The pins propose and accept one type, StreamType() (the source another if its setup says
// so); the sink refuses any other, also when a sample carries it. Each filter's Stop
// deactivates its input pin first (so that an upstream thread waiting for a buffer of that
// connection is let go), then waits for its own streaming to finish, then deactivates its
// output pin: stopped upstream first, a filter whose thread is blocked handing a buffer
// downstream would wait for ever, which is what the graph's order prevents.
//
// The source can send another type than StreamType() (Setup::type), mark only every nth sample
// a sync point, and answer seeking on its output pin: a FakeSeeking that records the calls, and
// whose SetPositions flushes the stream downstream, ends the streaming thread, ends the flush,
// announces the new segment and streams again from the sample at the position asked for. The
// sink records every sample it takes (as FakePin does) and every stream event, in order, and
// can run a test's code inside its Receive.
//
// Filters are made with a reference count of 0, as every filter; MakeFilter gives the test the
// first reference.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/filter_core.h"
#include "framework/input_pin_core.h"
#include "framework/output_pin_core.h"
#include "platform/com_ptr.h"
#include "tests/support/fake_pin.h"
#include "tests/support/fake_seeking.h"

// Thread-safe.
class StateLog {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  void Clear();
  // Waits at most timeoutMs for `entry` to have been added `count` times in all; whether it
  // was.
  bool WaitFor(const std::string& entry, int count, DWORD timeoutMs) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable added_;  // notified under lock_ by Add
  std::vector<std::string> entries_;  // guarded by lock_
};

// MEDIATYPE_Stream, no subtype, no format.
TypeSpec StreamType();

// The common part: the log, settable refusals, a clock it may offer, and its pins.
class GraphTestFilter : public FilterCore {
 public:
  GraphTestFilter(std::string tag, StateLog* log);
  ~GraphTestFilter() override;

  // Answers a test sets.
  HRESULT joinResult = S_OK;        // a failure refuses JoinFilterGraph with a graph
  HRESULT syncSourceResult = S_OK;  // a failure refuses SetSyncSource with a clock
  HRESULT pauseResult = S_OK;       // a failure refuses Pause before anything changes
  IReferenceClock* offeredClock = nullptr;  // not counted; answered for IID_IReferenceClock
  std::atomic<REFERENCE_TIME> runStart{-1};  // the start of the last Run

  const std::string tag;
  IPin* PinAtIndex(LONG index) { return PinAt(index)->PinInterface(); }

  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  LONG PinCount() noexcept override { return static_cast<LONG>(pins.size()); }
  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph,
                                            LPCWSTR name) noexcept override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) noexcept override;
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) noexcept override;

 protected:
  // Called by Pause from the stopped state once the pins are active.
  virtual void StartStreaming() {}
  void Log(const char* what) { log_->Add(tag + "." + what); }

  CritSection filterLock;
  std::vector<std::unique_ptr<PinCore>> pins;  // made by the derived filter; go before the lock

 private:
  StateLog* log_;  // not owned
};

// An input pin whose samples and end of stream go to the functions its filter gives, under a
// receive lock of its own, after the input pin core's checks. With an event log it also writes
// "BeginFlush", "EndFlush" and "NewSegment <start>" there as they arrive.
class GraphTestInputPin final : public InputPinCore {
 public:
  using ReceiveHandler = HRESULT (*)(void* owner, IMediaSample* sample);
  using EndHandler = HRESULT (*)(void* owner);
  GraphTestInputPin(GraphTestFilter* filter, CritSection* lock, void* owner,
                    ReceiveHandler receive, EndHandler endOfStream, StateLog* events = nullptr);

  // Held around every Receive and EndOfStream; a Stop takes it to wait for them. Re-entrant:
  // a refused type change makes the input pin core call EndOfStream inside Receive.
  CritSection receiveLock;

  // Connections completed on this pin.
  std::atomic<int> connections{0};
  // Begin and end flushes that reached this pin, counted once each has been handled.
  std::atomic<int> beginFlushes{0};
  std::atomic<int> endFlushes{0};

  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT FinishConnect(IPin* other) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) noexcept override;

 private:
  void* const owner_;
  const ReceiveHandler receive_;
  const EndHandler endOfStream_;
  StateLog* const events_;  // not owned; may be null
};

// An output pin that proposes one type (StreamType() unless told otherwise), accepts a type of
// that major type, and sizes the allocator as its filter says. With `seeking` it answers
// IMediaSeeking with it (its count, not the pin's).
class GraphTestOutputPin final : public OutputPinCore {
 public:
  GraphTestOutputPin(GraphTestFilter* filter, CritSection* lock, LONG buffers, LONG bufferBytes,
                     TypeSpec type = StreamType(), IMediaSeeking* seeking = nullptr);

  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT SizeBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) noexcept override { return S_OK; }

 private:
  const LONG buffers_;
  const LONG bufferBytes_;
  const TypeSpec type_;
  IMediaSeeking* const seeking_;  // not counted: the filter owns it
};

class GraphTestSource final : public GraphTestFilter {
 public:
  struct Setup {
    LONG samples = 3;       // how many it sends; -1 without end
    LONG sampleBytes = 16;  // each filled with the running byte count, modulo 256
    LONG buffers = 2;       // of the allocator it sizes
    bool endOfStream = true;  // sent after the last sample
    LONG typeChangeAt = -1;   // this sample carries MEDIATYPE_Audio, which the sink refuses
    TypeSpec type = StreamType();  // what the output pin proposes and accepts
    LONG syncEvery = 1;  // the samples whose index is a multiple of it are sync points
    // Every sample begins with its tag: the number of its streaming run (see StreamRuns) and
    // its index, 32 bits each, little-endian, over the first 8 bytes of the running byte count.
    // Needs sampleBytes of at least 8.
    bool tagged = false;
    // When set, the source ticks it (an increment) at the moments StreamRun and SentSample
    // name, and records every run and every sample sent, so that a test can order them
    // against what it does itself by ticking the same clock.
    std::atomic<ULONG>* clock = nullptr;
  };
  // One streaming thread's run: each Pause from stopped, each seek and each Flush while
  // streaming starts one.
  struct StreamRun {
    LONG first;        // the index of its first sample
    ULONG startedAt;   // the tick before the thread started
    ULONG flushedAt;   // the tick before the begin flush that ended it; 0 if none did
  };
  struct SentSample {
    LONG run;          // the StreamRuns index
    LONG index;
    ULONG returnedAt;  // the tick right after Send returned
    HRESULT result;    // what Send returned
  };
  // Sample i carries the times i * kSampleTime and (i + 1) * kSampleTime, and the bytes of the
  // running byte count from i * sampleBytes on (modulo 256), also after a seek.
  static constexpr REFERENCE_TIME kSampleTime = 1000;

  GraphTestSource(std::string tag, StateLog* log, Setup setup);
  ~GraphTestSource() override;

  IPin* Output() { return PinAtIndex(0); }
  // Samples handed to Send, and the result of the last Send.
  LONG SamplesSent() const { return sent_.load(); }
  HRESULT LastSendResult() const { return lastSend_.load(); }
  // What the output pin's IMediaSeeking was asked. Read it while nothing seeks.
  const FakeSeeking& Seeking() const { return seeking_; }
  // With a clock: every run and every sample sent so far, in order. Read them while nothing
  // streams (after Stop).
  std::vector<StreamRun> StreamRuns() const;
  std::vector<SentSample> Sent() const;
  // What a seek to where the stream is does: the stream is flushed downstream and goes on
  // from the next sample, in a new run; only the new segment is not announced. Without a
  // streaming thread it does nothing. Any thread but the streaming one.
  void Flush() noexcept;
  // "ended" each time a streaming thread has finished (its samples sent, a Send refused, no
  // buffer to be had, or asked to stop).
  StateLog runs;

  HRESULT STDMETHODCALLTYPE Stop() noexcept override;

 private:
  void StartStreaming() override;
  void Stream() noexcept;
  void StreamSamples() noexcept;
  // SetPositions: a flush downstream, then streaming from the sample at `position`.
  void SeekTo(LONGLONG position) noexcept;
  // Ends the streaming thread with a flush downstream and starts the next run at `first`,
  // announcing a new segment from *segmentStart when it is given; without a thread only sets
  // where the next run starts. Returns whether a thread was streaming.
  bool Restart_Locked(LONG first, const LONGLONG* segmentStart) noexcept;
  ULONG Tick() noexcept { return setup_.clock ? ++*setup_.clock : 0; }

  const Setup setup_;
  FakeSeeking seeking_;          // answers for the output pin; asked on the seeking thread
  GraphTestOutputPin* output_;   // owned by pins
  std::mutex streamLock_;        // held by the streaming thread around each delivery
  std::atomic<bool> stopRequested_{false};
  std::atomic<LONG> sent_{0};
  std::atomic<HRESULT> lastSend_{S_OK};
  // The first sample of the next streaming run; changed under the filter lock while no
  // streaming thread runs.
  LONG firstIndex_ = 0;
  // The index the running thread sends next: written by it, read by Flush.
  std::atomic<LONG> nextIndex_{0};
  std::thread thread_;           // started by Pause from stopped or by a seek, joined by Stop
  // With a clock. Guarded by recordsLock_; a run is added before its thread starts.
  mutable std::mutex recordsLock_;
  std::vector<StreamRun> streamRuns_;
  std::vector<SentSample> sentSamples_;
};

class GraphTestRelay final : public GraphTestFilter {
 public:
  GraphTestRelay(std::string tag, StateLog* log);

  IPin* Input() { return PinAtIndex(0); }
  IPin* Output() { return PinAtIndex(1); }

  HRESULT STDMETHODCALLTYPE Stop() noexcept override;

 private:
  static HRESULT Forward(void* self, IMediaSample* sample);
  static HRESULT ForwardEnd(void* self);

  GraphTestInputPin* input_;    // owned by pins
  GraphTestOutputPin* output_;  // owned by pins
};

class GraphTestSink final : public GraphTestFilter {
 public:
  GraphTestSink(std::string tag, StateLog* log);

  // Answers a test sets before the stream starts.
  bool holdSamples = false;        // keep every sample until Stop, so the pool runs dry
  bool postsCompletion = true;     // EC_COMPLETE at end of stream
  // False for a long stream: each sample is only counted (SamplesReceived) and given to
  // duringReceive; Bytes, Delivered and the "Sample" events stay empty.
  bool recordsSamples = true;
  // Runs, when set, inside each Receive, after the sample is recorded: on the streaming
  // thread, under the sink's receive lock, while the upstream filter waits in its Send.
  std::function<void(IMediaSample*)> duringReceive;
  // Runs, when set, at the end of each Stop that stopped the sink: on the stopping thread,
  // under the sink's filter lock (not its receive lock), after the input pin's allocator was
  // decommitted, before a graph's Stop goes on to the filters upstream. With it a test acts
  // in that window, where the upstream filters still run.
  std::function<void()> afterStop;

  IPin* Input() { return PinAtIndex(0); }
  int Connections() const { return input_->connections; }
  // End flushes that reached the sink so far; read inside duringReceive, it says how many
  // flushes the sample in hand arrived after.
  int EndFlushes() const { return input_->endFlushes; }
  // What arrived so far: the bytes of every sample in order, and the ends of stream.
  std::vector<BYTE> Bytes();
  LONG SamplesReceived();
  LONG EndsOfStream();
  // Every sample taken, as a downstream pin sees it.
  std::vector<DeliveredSample> Delivered();
  // "Sample", "EndOfStream", "BeginFlush", "EndFlush", "NewSegment <start>", in the order they
  // arrived.
  StateLog events;

  HRESULT STDMETHODCALLTYPE Stop() noexcept override;

 private:
  static HRESULT Take(void* self, IMediaSample* sample);
  static HRESULT End(void* self);

  GraphTestInputPin* input_;  // owned by pins
  // Guarded by input_->receiveLock.
  std::vector<BYTE> bytes_;
  LONG samples_ = 0;
  LONG endsOfStream_ = 0;
  std::vector<ComPtr<IMediaSample>> held_;
  std::vector<DeliveredSample> delivered_;
};

// A filter and the test's reference on it.
template <class Filter>
struct Held {
  Filter* filter;
  ComPtr<IBaseFilter> reference;
  Filter* operator->() const { return filter; }
  IBaseFilter* base() const { return reference.get(); }
};

template <class Filter, class... Args>
Held<Filter> MakeFilter(Args&&... args) {
  auto* filter = new Filter(std::forward<Args>(args)...);
  return Held<Filter>{filter, ComPtr<IBaseFilter>(filter->BaseFilter())};
}
