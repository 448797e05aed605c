#include "host/conversion.h"

#include <sys/stat.h>

#include <chrono>
#include <new>

#include "host/file_writer_filter.h"
#include "host/media_time.h"
#include "host/result_names.h"
#include "host/wav_source_filter.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "platform/pin_interfaces.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "standin/filter_graph.h"

namespace {

// How often the wait for completion looks at the progress, the interruption and the clock.
constexpr DWORD kPollMs = 100;
// What each of the source's buffers holds: the largest it makes by itself.
constexpr LONG kBufferBytes = 64 * 1024;

// The codes with which a connection says that a media type does not fit.
bool IsTypeRefusal(HRESULT hr) noexcept {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_NO_ACCEPTABLE_TYPES ||
         hr == VFW_E_INVALIDMEDIATYPE || hr == E_INVALIDARG || hr == E_FAIL;
}

// Whether the pin turns down the PCM type of this format (the WAV source's type).
bool RefusesType(IPin* pin, const WAVEFORMATEX& format) noexcept {
  WAVEFORMATEX block = format;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = format.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(block);
  type.pbFormat = reinterpret_cast<BYTE*>(&block);
  return pin->QueryAccept(&type) != S_OK;
}

// The exit code for a WAV file that cannot be loaded.
int LoadExitCode(HRESULT hr) noexcept {
  if (hr == VFW_E_UNKNOWN_FILE_TYPE || hr == VFW_E_INVALID_FILE_FORMAT ||
      hr == VFW_E_UNSUPPORTED_AUDIO) {
    return kConvertFormatRefused;
  }
  if (hr == E_OUTOFMEMORY) return kConvertFailed;
  return kConvertInputUnreadable;
}

// "16-bit PCM, 2 channels, 44100 Hz"
std::string AudioText(const WAVEFORMATEX& format) {
  return std::to_string(format.wBitsPerSample) + "-bit PCM, " + std::to_string(format.nChannels) +
         (format.nChannels == 1 ? " channel, " : " channels, ") +
         std::to_string(format.nSamplesPerSec) + " Hz";
}

// The bytes of audio in a range of media time, for the time-out.
LONGLONG RangeBytes(REFERENCE_TIME length, const WAVEFORMATEX& format) noexcept {
  return static_cast<LONGLONG>(static_cast<double>(length) / kUnitsPerSecond *
                               format.nAvgBytesPerSec);
}

// Stops the graph however the conversion leaves the scope, so that no path leaves it running
// when the graph goes.
class StopOnExit {
 public:
  explicit StopOnExit(standin::FilterGraph* graph) noexcept : graph(graph) {}
  ~StopOnExit() { graph->Stop(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  standin::FilterGraph* const graph;  // not counted: the conversion holds the graph
};

}  // namespace

std::string FileProblem(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return "the folder does not exist";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return "no such file";
  if (hr == E_ACCESSDENIED) return "permission denied";
  if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT)) return "the file system is read-only";
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) return "the disk is full";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) return "the file is larger than allowed";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) return "the name is too long";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) return "no temporary name is free beside it";
  if (hr == HRESULT_FROM_WIN32(ERROR_READ_FAULT)) return "a read error";
  if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)) return "a write error";
  if (hr == E_OUTOFMEMORY) return "out of memory";
  return DescribeResult(hr);
}

Conversion::Conversion(const ConversionRequest& request, WrapperMaker* maker,
                       const std::atomic<int>* interruption, ConversionObserver* observer) noexcept
    : request(request), maker(maker), interruption(interruption), observer(observer) {}

ConversionOutcome Conversion::Run() noexcept {
  try {
    return RunGraph();
  } catch (const std::bad_alloc&) {
    // Short enough to need no allocation of its own.
    ConversionOutcome outcome;
    outcome.exitCode = kConvertFailed;
    outcome.result = E_OUTOFMEMORY;
    outcome.problem = "out of memory";
    return outcome;
  }
}

ConversionOutcome Conversion::Fail(int exitCode, HRESULT result, const std::string& file,
                                   const std::string& what) const {
  ConversionOutcome outcome;
  outcome.exitCode = exitCode;
  outcome.result = result;
  outcome.problem = file + ": " + what;
  return outcome;
}

ConversionOutcome Conversion::RunGraph() {
  const std::string& in = request.input;
  const std::string& out = request.output;
  if (const int signal = Interrupted())
    return Fail(kConvertInterrupted + signal, E_ABORT, in, "interrupted");

  ComPtr<standin::FilterGraph> graph;
  HRESULT hr = standin::FilterGraph::Create(graph.put());
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot make a filter graph: " + DescribeResult(hr));

  // The input first: what it holds decides everything after.
  auto* source = new (std::nothrow) WavSourceFilter;
  if (!source) return Fail(kConvertFailed, E_OUTOFMEMORY, in, FileProblem(E_OUTOFMEMORY));
  // Made with a count of 0: this holder takes the first reference.
  const ComPtr<IBaseFilter> sourceFilter(source->BaseFilter());
  hr = source->Load(in.c_str());
  if (FAILED(hr)) return Fail(LoadExitCode(hr), hr, in, source->LoadProblem());
  // A file needs no short buffers: fewer, larger reads and writes.
  hr = source->SetBufferBytes(kBufferBytes);
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot size the buffers: " + DescribeResult(hr));
  const WAVEFORMATEX format = *source->Format();
  if (source->DataIncomplete()) {
    observer->Warning(in + ": warning: the data chunk claims " +
                      std::to_string(source->DeclaredDataBytes()) + " bytes, the file holds " +
                      std::to_string(source->ConvertibleBytes()) +
                      " bytes of whole frames; converting those");
  }

  struct stat target {};
  if (stat(out.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode))
      return Fail(kConvertOutputUnwritable, E_ACCESSDENIED, out, "is a folder");
    struct stat input {};
    if (stat(in.c_str(), &input) == 0 && input.st_dev == target.st_dev &&
        input.st_ino == target.st_ino) {
      return Fail(kConvertOutputUnwritable, E_INVALIDARG, out,
                  "is the input file itself; not overwritten");
    }
  }

  auto* writer = new (std::nothrow) FileWriterFilter;
  if (!writer) return Fail(kConvertFailed, E_OUTOFMEMORY, out, FileProblem(E_OUTOFMEMORY));
  const ComPtr<IBaseFilter> writerFilter(writer->BaseFilter());
  hr = writer->SetOutput(out.c_str(), request.container, &format);
  if (hr == E_INVALIDARG) {
    return Fail(
        kConvertFormatRefused, hr, in,
        std::string(ContainerLabel(request.container)) + " cannot hold " + AudioText(format));
  }
  if (FAILED(hr)) return Fail(kConvertFailed, hr, out, FileProblem(hr));

  ComPtr<IBaseFilter> wrapper;
  hr = maker->Make(wrapper.put());
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot create the PCM wrapper: " + DescribeResult(hr));

  hr = graph->AddFilter(sourceFilter.get(), u"WAV source");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(wrapper.get(), u"PCM wrapper");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(writerFilter.get(), u"File writer");
  ComPtr<IPin> wrapperIn;
  ComPtr<IPin> wrapperOut;
  if (SUCCEEDED(hr)) hr = wrapper->FindPin(u"In", wrapperIn.put());
  if (SUCCEEDED(hr)) hr = wrapper->FindPin(u"Out", wrapperOut.put());
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot build the graph: " + DescribeResult(hr));

  hr = graph->ConnectDirect(source->OutputPin()->PinInterface(), wrapperIn.get(), nullptr);
  // A negotiation that failed for another reason (no memory for a type, say) ends with the
  // same codes as a refusal: the wrapper's own answer on the source's type tells them apart.
  if (FAILED(hr) && IsTypeRefusal(hr) && RefusesType(wrapperIn.get(), format)) {
    return Fail(kConvertFormatRefused, hr, in,
                "the PCM wrapper refuses " + AudioText(format) + " (" + DescribeResult(hr) + ")");
  }
  if (FAILED(hr)) {
    return Fail(kConvertFailed, hr, in,
                "cannot connect the WAV source to the PCM wrapper: " + DescribeResult(hr));
  }
  hr = graph->ConnectDirect(wrapperOut.get(), writer->InputPin()->PinInterface(), nullptr);
  if (FAILED(hr)) {
    return Fail(kConvertFailed, hr, in,
                "cannot connect the PCM wrapper to the file writer: " + DescribeResult(hr));
  }

  // Positions go through the wrapper's output pin, whose seeking pass-through carries them to
  // the pin upstream of the wrapper: the source.
  ComPtr<IMediaSeeking> seeking;
  hr = QueryInto(wrapperOut.get(), IID_IMediaSeeking, seeking);
  LONGLONG duration = 0;
  if (SUCCEEDED(hr)) hr = seeking->GetDuration(&duration);
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in,
                "cannot seek through the PCM wrapper: " + DescribeResult(hr));
  if (request.start > 0 && request.start >= duration) {
    return Fail(kConvertUsage, E_INVALIDARG, in,
                "--start " + SecondsText(request.start) + " is not before the end of the audio (" +
                    SecondsText(duration) + ")");
  }
  if (request.start >= 0 || request.stop >= 0) {
    LONGLONG start = request.start;
    LONGLONG stop = request.stop;
    hr = seeking->SetPositions(
        &start, request.start >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
        &stop, request.stop >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail(kConvertFailed, hr, in, "cannot seek: " + DescribeResult(hr));
  }
  LONGLONG first = 0;
  LONGLONG last = 0;
  hr = seeking->GetPositions(&first, &last);
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot read the positions: " + DescribeResult(hr));
  const REFERENCE_TIME length = last > first ? last - first : 0;
  observer->Note("converting " + in + " -> " + out + " (" + ContainerLabel(request.container) +
                 "; " + AudioText(format) + "; " + SecondsText(length) +
                 (length < duration ? " of " + SecondsText(duration) : std::string()) + ")");

  hr = graph->SetDefaultSyncSource();
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot give the graph a clock: " + DescribeResult(hr));

  const StopOnExit stopAtTheEnd(graph.get());
  hr = graph->Run();
  if (FAILED(hr)) {
    // The writer creates the output when it pauses; its result says why that failed.
    const HRESULT written = writer->OutputResult();
    if (FAILED(written) && written != E_ABORT) {
      return Fail(kConvertOutputUnwritable, written, out, "cannot write: " + FileProblem(written));
    }
    return Fail(kConvertFailed, hr, in, "cannot run the graph: " + DescribeResult(hr));
  }

  const DWORD timeoutMs =
      request.timeoutMs ? request.timeoutMs : ConversionTimeoutMs(RangeBytes(length, format));
  const auto began = std::chrono::steady_clock::now();
  observer->Progress(0.0);
  LONG event = 0;
  HRESULT abortError = S_OK;
  for (;;) {
    hr = graph->WaitForCompletion(kPollMs, &event, &abortError);
    if (hr != E_ABORT) break;
    LONGLONG current = first;
    if (length > 0 && SUCCEEDED(seeking->GetCurrentPosition(&current))) {
      observer->Progress(static_cast<double>(current - first) / static_cast<double>(length));
    }
    if (const int signal = Interrupted()) {
      // Downstream first: the writer removes its unfinished output before the source stops.
      graph->Stop();
      return Fail(kConvertInterrupted + signal, E_ABORT, in, "interrupted");
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    if (elapsed >= std::chrono::milliseconds(timeoutMs)) {
      graph->Stop();
      return Fail(kConvertFailed, VFW_E_TIMEOUT, in,
                  "the conversion did not finish within " +
                      SecondsText(REFERENCE_TIME{timeoutMs} * 10'000) + "; stopped");
    }
  }
  graph->Stop();
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot wait for the graph: " + DescribeResult(hr));

  const HRESULT written = writer->OutputResult();
  if (event == EC_COMPLETE && written == S_OK) {
    observer->Progress(1.0);
    observer->Note(out + ": written");
    return ConversionOutcome{};
  }
  if (FAILED(written) && written != E_ABORT) {
    return Fail(kConvertOutputUnwritable, written, out, "cannot write: " + FileProblem(written));
  }
  if (event == EC_ERRORABORT && abortError == HRESULT_FROM_WIN32(ERROR_READ_FAULT)) {
    return Fail(kConvertInputUnreadable, abortError, in, "cannot read the file: a read error");
  }
  const HRESULT failure = FAILED(abortError) ? abortError : E_FAIL;
  return Fail(kConvertFailed, failure, in, "the conversion failed: " + DescribeResult(failure));
}
