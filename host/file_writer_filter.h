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
// Errors are never dropped: a failed write fails its Receive with the code, posts EC_ERRORABORT,
// removes the output, and every later sample of the run is refused with the same code.
// OutputResult() gives the program the run's outcome.
//
// Made with a reference count of 0: the creator takes the first reference (for example
// ComPtr<IBaseFilter> over BaseFilter()) and keeps the object pointer for SetOutput.
//
// Locks: the filter lock (state, settings, connections) is always taken before the receive lock
// (the output and the end-of-stream mark), never after it. Receive and EndOfStream take only
// the receive lock. Stop decommits the input's allocator and halts the output's waits (a pipe
// whose reader takes nothing) first, then takes the receive lock as a barrier, so that no
// sample is being written when the output is torn down.
#pragma once

#include <atomic>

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
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  // Starts the output over, then ends the flush.
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  // IMemInputPin: the input pin core's checks, then the bytes are written.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;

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

  // The stream handlers; the input pin calls them with receiveLock held.
  HRESULT Deliver_Locked(IMediaSample* sample) noexcept REQUIRES(receiveLock);
  HRESULT Finish_Locked() noexcept REQUIRES(receiveLock);
  void StartOver_Locked() noexcept REQUIRES(receiveLock);
  // Creates the output for a run.
  HRESULT Create_Locked() noexcept REQUIRES(receiveLock);
  // Records the failure, removes the output and tells the graph.
  HRESULT Fail_Locked(HRESULT hr) noexcept REQUIRES(receiveLock);
  // Ends the output's waits without receiveLock.
  void HaltOutput() noexcept NO_THREAD_SAFETY_ANALYSIS;

  CritSection filterLock;   // declared before the pin, which uses it
  CritSection receiveLock;  // after filterLock, never before it
  // Configured under both locks. Halt alone is called without receiveLock (from Stop, to end a
  // wait of the thread that holds it).
  OutputFile output GUARDED_BY(receiveLock);
  bool endOfStream GUARDED_BY(receiveLock) = false;
  std::atomic<HRESULT> result{S_FALSE};  // written under receiveLock, read by anyone
  std::atomic<bool> straight{false};     // written under receiveLock, read by anyone
  FileWriterInputPin pin;
};
