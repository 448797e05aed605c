// FileWriterFilter: the end of a graph that makes a file. Its input pin ("Input", a
// FileWriterInputPin) takes MEDIATYPE_Stream samples of any subtype through IMemInputPin, and
// the filter writes exactly the bytes of each media sample's actual length, in order, to an
// OutputFile: raw, or inside an AIFF or AU container when it is told the audio format.
//
// Use: SetOutput while stopped; connect the input pin; Pause (or Run) creates the output (under
// a temporary name beside the target, or the target itself for a device, a FIFO or standard
// output; see OutputFile), and fails when it cannot; samples are written as they
// arrive; at end of stream the output is completed and renamed over the target, and the filter
// posts EC_COMPLETE (EC_ERRORABORT with the code when completing fails). A Stop before the end
// of stream removes the unfinished output. A flush (a seek upstream) starts the output over, so
// the file holds the stream from the last flush on. Every run from State_Stopped makes a new
// output.
//
// Errors are never dropped: a failed write posts EC_ERRORABORT with the code, removes the
// output, and fails its Receive (or, once the writer's thread writes, the next one) and every
// later sample of the run with the same code. OutputResult() gives the program the run's
// outcome.
//
// Overlap. The first bytes of a run (kOverlapFrom, 1 MiB, unless told otherwise) are written on
// the upstream filter's streaming thread inside Receive. After that the writer starts a thread
// of its own: Receive keeps a reference on the sample, queues it and returns, and the writer's
// thread writes the queued samples in order and releases them, while upstream reads and
// converts the next. A short run never starts the thread. To give upstream buffers to fill
// meanwhile, the pin offers an allocator of its own (GetAllocator) that has at least
// kWriterBuffers buffers whatever it is asked for. A flush's start releases the queued samples
// unwritten (a sample being written is finished into the output that the flush's end then
// starts over); the end of stream and the end of a flush wait until the queue is written; Stop
// releases the queue and waits for the thread, which ends.
//
// Made with a reference count of 0: the creator takes the first reference (for example
// ComPtr<IBaseFilter> over BaseFilter()) and keeps the object pointer for SetOutput.
//
// Locks: the filter lock (state, settings, connections) is always taken before the receive lock
// (the end-of-stream mark, the writer's thread), and that before the output lock (the output),
// never the other way round; the queue lock guards the queue alone and is taken with no other
// of these held by the writer's thread. Receive and EndOfStream take the receive lock. Stop
// decommits the input's allocator and halts the output's waits (a pipe whose reader takes
// nothing) first, then takes the receive lock as a barrier, so that no sample is being written
// when the output is torn down.
#pragma once

#include <atomic>
#include <thread>

#include "framework/critical_section.h"
#include "framework/filter_core.h"
#include "framework/input_pin_core.h"
#include "host/output_file.h"
#include "platform/guids.h"

inline constexpr CLSID CLSID_VelmoraFileWriter = MakeGuid("26AC4818-5875-4652-B4F3-57A3E1CF4C93");

class FileWriterFilter;

// The writer's input pin: accepts MEDIATYPE_Stream and hands the stream to the filter under
// the filter's receive lock.
class FileWriterInputPin final : public InputPinCore {
 public:
  // `writer` owns the pin and outlives it; `lock` is its filter lock.
  FileWriterInputPin(FileWriterFilter* writer, CritSection* lock) noexcept;

  // MEDIATYPE_Stream, any subtype and format; VFW_E_TYPE_NOT_ACCEPTED otherwise.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;

  // IPin
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  // The input pin core's checks (CanStream's refusals), then the output is completed.
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  // The queued samples are released unwritten, then the flush begins.
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  // Starts the output over, then ends the flush.
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  // IMemInputPin: the input pin core's checks, then the bytes are written (or queued).
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
  // The allocator announced by the upstream pin, else one of the writer's own: the stand-in's
  // memory allocator behind one that grants at least kWriterBuffers buffers.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) noexcept override;

 private:
  FileWriterFilter* const writer;  // not counted: the filter owns the pin
};

class FileWriterFilter final : public FilterCore {
 public:
  FileWriterFilter() noexcept;
  ~FileWriterFilter() override;

  // Where and how the next runs write (see OutputFile::Configure): the target path, the
  // container, the format of the audio whose bytes arrive (the source's WAVEFORMATEX; required
  // for AIFF and AU, may be null for raw), and the rest of the settings. VFW_E_NOT_STOPPED
  // unless stopped.
  HRESULT SetOutput(const OutputSettings& settings) noexcept;
  HRESULT SetOutput(const char* path, OutputContainer container,
                    const WAVEFORMATEX* format) noexcept;
  // The outcome of the current or last run: S_FALSE while its output is not complete (also
  // before the first run), S_OK once the output is in place, E_ABORT when the run was stopped
  // before the end of stream, or the failure code of creating, writing or completing it.
  HRESULT OutputResult() const noexcept { return result.load(); }
  // The output of the current or last run is written straight through (see OutputFile): what
  // reached it before a failure stays there.
  bool WritesStraightThrough() const noexcept { return straight.load(); }

  FileWriterInputPin* InputPin() noexcept { return &pin; }

  // Buffers of the pin's own allocator at least, so that the writer's thread can hold some
  // while upstream fills the next.
  static constexpr LONG kWriterBuffers = 8;
  // Bytes of each run written on the streaming thread before the writer's own thread takes
  // over; 0: from the first sample. Set while stopped.
  static constexpr unsigned long long kOverlapFrom = 1024 * 1024;
  void SetOverlapFrom(unsigned long long bytes) noexcept { overlapFrom = bytes; }

  // For tests: called on the writer's thread each time it has taken samples off the queue,
  // before it writes them, with no lock of the filter held; the interleavings of a flush, a
  // Stop or a failure with a thread that holds samples are forced there. Set while stopped.
  using WriterHook = void (*)(void* context) noexcept;
  void SetWriterHook(WriterHook hook, void* context) noexcept {
    writerHook = hook;
    writerHookContext = context;
  }

  LONG PinCount() noexcept override { return 1; }
  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }

  // IMediaFilter. Pause from State_Stopped creates the output first (E_UNEXPECTED without
  // SetOutput, or the file error); Stop removes an unfinished output.
  HRESULT STDMETHODCALLTYPE Stop() noexcept override;
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  // IBaseFilter: u"Input" gives the pin; VFW_E_NOT_FOUND for any other identifier.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pinOut) noexcept override;

 private:
  friend class FileWriterInputPin;

  // A sample waiting for the writer's thread: a counted reference, and its bytes.
  struct Queued {
    IMediaSample* sample;
    const BYTE* data;
    std::size_t bytes;
  };
  static constexpr std::size_t kQueueRoom = 16;
  // Taken off the queue at once by the writer's thread.
  static constexpr std::size_t kBatch = 4;

  // The stream handlers; the input pin calls them with receiveLock held.
  HRESULT Deliver_Locked(IMediaSample* sample) noexcept REQUIRES(receiveLock);
  HRESULT Finish_Locked() noexcept REQUIRES(receiveLock);
  void StartOver_Locked() noexcept REQUIRES(receiveLock);
  // Creates the output for a run.
  HRESULT Create_Locked() noexcept REQUIRES(receiveLock);
  // Records the failure, removes the output and tells the graph.
  HRESULT Fail_Locked(HRESULT hr) noexcept REQUIRES(outputLock);
  // Ends the output's waits without outputLock.
  void HaltOutput() noexcept NO_THREAD_SAFETY_ANALYSIS;

  // The writer's thread: started once a run has written overlapFrom bytes (false when it
  // cannot be, and the streaming thread goes on writing); ended by Stop.
  bool StartWriter_Locked() noexcept REQUIRES(receiveLock);
  void StopWriter_Locked() noexcept REQUIRES(receiveLock);
  void WriterLoop() noexcept;
  // Queues the sample for the writer's thread, waiting while the queue is full.
  HRESULT Queue_Locked(IMediaSample* sample, const BYTE* data, std::size_t bytes) noexcept
      REQUIRES(receiveLock);
  // Waits until the writer's thread has written every queued sample.
  void Drain_Locked() noexcept REQUIRES(receiveLock);
  // Releases the queued samples unwritten. Any thread.
  void Discard() noexcept;
  // Waits for the writer's thread to make progress; `done` is checked under queueLock first.
  template <class Done>
  void AwaitProgress(Done done) noexcept;

  CritSection filterLock;   // declared before the pin, which uses it
  CritSection receiveLock;  // after filterLock, never before it
  CritSection outputLock;   // after receiveLock, never before it
  // Halt alone is called without outputLock (from Stop, to end a wait of the thread that holds
  // it).
  OutputFile output GUARDED_BY(outputLock);
  bool endOfStream GUARDED_BY(receiveLock) = false;
  std::atomic<HRESULT> result{S_FALSE};  // written under outputLock or receiveLock, read by anyone
  std::atomic<bool> straight{false};     // written under outputLock, read by anyone
  // Changed only while stopped; read on the streaming and the writer's thread.
  unsigned long long overlapFrom = kOverlapFrom;
  WriterHook writerHook = nullptr;
  void* writerHookContext = nullptr;
  // Bytes of the run written on the streaming thread.
  unsigned long long writtenInReceive GUARDED_BY(receiveLock) = 0;

  std::thread writerThread GUARDED_BY(receiveLock);
  // Made before the writer's thread first starts (under receiveLock) and closed by the
  // destructor; used by both sides. Set (auto-reset) when a sample is queued or the thread is
  // to end.
  HANDLE workQueued = nullptr;
  // Set (manual reset) whenever the writer's thread has written or released samples; the one
  // waiter (under receiveLock) resets it under queueLock before it looks.
  HANDLE progressMade = nullptr;

  CritSection queueLock;
  Queued queue[kQueueRoom] GUARDED_BY(queueLock) = {};  // a ring, oldest at queueHead
  std::size_t queueHead GUARDED_BY(queueLock) = 0;
  std::size_t queueCount GUARDED_BY(queueLock) = 0;
  bool writing GUARDED_BY(queueLock) = false;   // the thread holds samples taken off the queue
  bool quitting GUARDED_BY(queueLock) = false;  // the thread ends once the queue is empty
  // Samples were given back unwritten (a flush's start, Stop) since the output was made: an
  // end of stream that waited meanwhile must not complete that output.
  bool discarded GUARDED_BY(queueLock) = false;
  FileWriterInputPin pin;
};
