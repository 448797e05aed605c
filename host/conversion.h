// Conversion: one WAV file converted to big-endian PCM through a filter graph of its own, as a
// host program on the platform does it: the WAV source, the PCM wrapper (made by a
// WrapperMaker) and the file writer joined in a standin::FilterGraph, connected with
// ConnectDirect, the range sought through the wrapper's output pin (its seeking pass-through
// carries the positions to the source), run, awaited until every renderer completed, stopped.
//
// The writer keeps a file output under a temporary name beside the target and renames it only
// at the end of the stream, so whatever stops a conversion early (a failure, a time-out, an
// interruption) leaves neither the output nor a temporary file; an existing file at the
// target is replaced only by a complete output. A device, a FIFO or standard output is written
// straight through (see OutputPlace). The output's place is found once (by the caller, or in
// step 2) and handed to the writer, which checks before it writes that it is still that place.
//
// Without --timeout a conversion gets a time-out only where both ends run at the machine's
// speed (AutomaticTimeoutMs): not for a stream input, nor for an output that its reader paces.
//
// Steps, in order, each ending the conversion with its exit code (convert_settings.h) and a
// one-line problem:
//   1. the input: loaded (unreadable 2, refused 3, a stream's header not in time 5);
//   2. the output's place: a folder, the input itself, an existing output under --no-clobber,
//      an existing file this user may not write (4);
//   3. the graph: the wrapper (6), the filters and their connections (a type the wrapper
//      refuses 3, any other failure 5);
//   4. the range: --start at or past the end, --stop not after --start (1); the container's
//      fit for the range (3: more than its header can state, or AIFF of unknown size straight
//      through), the writer's settings;
//   5. the run: an output that cannot be created, or that changed since step 2 or is the input
//      by then (4), a wait for a FIFO's reader that ends, the stream (a write failure 4, a read
//      failure 2, anything else or the time-out 5).
// Nothing is written before step 5.
//
// Threads: Run runs on the calling thread, which must have entered COM (CoInitializeEx); the
// graph's filters stream on threads of their own. `interruption` is read on that thread every
// poll (a tenth of a second) and by every wait for a stream: once it holds a signal number, the
// graph is stopped and the outcome says interrupted, unless the output was complete by then.
// The observer is called on the calling thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/convert_settings.h"
#include "host/file_writer_filter.h"
#include "host/io_wait.h"
#include "host/output_place.h"
#include "host/wav_source_filter.h"
#include "host/wrapper_maker.h"
#include "platform/com_ptr.h"
#include "platform/seeking_interfaces.h"
#include "standin/filter_graph.h"

// What a conversion says while it runs.
class ConversionObserver {
 public:
  // A line for --verbose.
  virtual void Note(const std::string& line) = 0;
  // A warning: the conversion goes on.
  virtual void Warning(const std::string& line) = 0;
  // The part of the range converted so far, from 0 to 1.
  virtual void Progress(double fraction) = 0;

 protected:
  ~ConversionObserver() = default;
};

struct ConversionOutcome {
  int exitCode = kConvertDone;
  HRESULT result = S_OK;  // the code behind a failure
  // "in.wav: not a RIFF/WAVE file": the file it concerns and what is wrong; empty on success.
  std::string problem;
};

class Conversion {
 public:
  // `maker` (prepared), `interruption` and `observer` outlive the conversion. `place`: where
  // the request's output leads, as the caller found it (FindOutputPlace; copied), or null for
  // the conversion to find it.
  Conversion(const ConversionRequest& request, WrapperMaker* maker,
             const std::atomic<int>* interruption, ConversionObserver* observer,
             const OutputPlace* place = nullptr) noexcept;
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  ConversionOutcome Run() noexcept;

 private:
  // A step's failure, which ends the conversion; none to go on.
  using Step = std::optional<ConversionOutcome>;

  ConversionOutcome RunGraph();
  Step LoadInput();
  Step CheckOutputPlace();
  Step BuildGraph();
  Step ChooseRange();
  Step ConfigureWriter();
  Step RunToTheEnd();
  ConversionOutcome Outcome();

  ConversionOutcome Fail(int exitCode, HRESULT result, const std::string& file,
                         const std::string& what) const;
  ConversionOutcome Interruption() const;
  ConversionOutcome TimeOut() const;
  ConversionOutcome OutputFailure(HRESULT written) const;
  int Interrupted() const noexcept { return interruption->load(); }

  const ConversionRequest request;
  WrapperMaker* const maker;                   // not owned
  const std::atomic<int>* const interruption;  // not owned
  ConversionObserver* const observer;          // not owned
  const std::string in;                        // the input's name in messages
  const std::string out;                       // the output's

  // Built by the steps, in their order; the graph goes last.
  std::chrono::steady_clock::time_point began;
  WaitLimits limits;  // a stream's waits: the interruption and --timeout
  ComPtr<standin::FilterGraph> graph;
  WavSourceFilter* source = nullptr;  // not counted: sourceFilter holds it
  ComPtr<IBaseFilter> sourceFilter;
  WAVEFORMATEX format{};
  const OutputPlace* const givenPlace;  // not owned; null: found in step 2
  OutputPlace place;
  FileIdentity inputIdentity;
  FileWriterFilter* writer = nullptr;  // not counted: writerFilter holds it
  ComPtr<IBaseFilter> writerFilter;
  ComPtr<IBaseFilter> wrapper;
  ComPtr<IPin> wrapperIn;
  ComPtr<IPin> wrapperOut;
  ComPtr<IMediaSeeking> seeking;
  LONGLONG firstFrame = 0;  // the range, [firstFrame, endFrame)
  LONGLONG endFrame = 0;
  bool rangeKnown = true;  // false: a stream of unknown size, to its end
  LONGLONG rangeBytes = 0;
  DWORD timeoutMs = 0;  // 0: none
  LONG event = 0;
  HRESULT abortError = S_OK;
};

// The time-out of a conversion that --timeout does not give, in ms; 0 for none. None where the
// input is a stream (it comes as fast as its writer makes it) or the output is paced by its
// reader (PacedByItsReader: a pipe to a player takes the audio in real time); otherwise
// ConversionTimeoutMs of the range's bytes.
DWORD AutomaticTimeoutMs(bool streamInput, const OutputPlace& place, LONGLONG rangeBytes) noexcept;

// One line about a failed file operation's code: "the folder does not exist", "permission
// denied", "no space left on the device", ...; the code by name for any other.
std::string FileProblem(HRESULT hr);
