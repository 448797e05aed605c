#include "host/conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

#include "host/file_errors.h"
#include "host/media_time.h"
#include "host/result_names.h"
#include "platform/guids.h"
#include "platform/pin_interfaces.h"
#include "platform/result_codes.h"

namespace {

// How often the wait for completion looks at the progress, the interruption and the clock.
constexpr DWORD kPollMs = 100;
// What each of the source's buffers holds: the largest it makes by itself, ...
constexpr LONG kBufferBytes = 64 * 1024;
// ... or, so that every write of a regular output ends on one of the file's blocks (see
// OutputFile), the smallest multiple of a block that is whole frames, up to this.
constexpr LONG kLargestBlockMultiple = 4 * static_cast<LONG>(OutputFile::kBlockBytes);

// The source's buffer for frames of `frameBytes`: whole frames of 64 KiB where they fit
// (frames of 1, 2, 4, 8, ... bytes), 192 KiB for frames of 3, 6, 12, ... bytes; frames of any
// other odd factor (5 channels, say) fill about 64 KiB, and the writer aligns them with a copy.
LONG BufferBytesFor(WORD frameBytes) noexcept {
  const LONG block = static_cast<LONG>(OutputFile::kBlockBytes);
  LONG multiple = block;
  while (multiple % frameBytes != 0 && multiple < kLargestBlockMultiple) multiple += block;
  return multiple % frameBytes == 0 ? multiple : kBufferBytes;
}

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

// "5368709120 bytes (1342177280 frames)"
std::string BytesText(LONGLONG bytes, const WAVEFORMATEX& format) {
  return std::to_string(bytes) + " bytes (" + std::to_string(bytes / format.nBlockAlign) +
         " frames)";
}

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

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

DWORD AutomaticTimeoutMs(bool streamInput, const OutputPlace& place, LONGLONG rangeBytes) noexcept {
  if (streamInput || PacedByItsReader(place)) return 0;
  return ConversionTimeoutMs(rangeBytes);
}

std::string FileProblem(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return "the folder does not exist";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return "no such file";
  if (hr == E_ACCESSDENIED) return "permission denied";
  if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT)) return "the file system is read-only";
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) return "no space left on the device";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) return "file too large";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) return "the name is too long";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) return "no temporary name is free beside it";
  if (hr == HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)) return "too many symbolic links";
  if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)) return "no such open descriptor";
  if (hr == kOutputChanged)
    return "it changed since it was checked (a link or a file swapped meanwhile)";
  if (hr == HRESULT_FROM_WIN32(ERROR_READ_FAULT)) return "a read error";
  if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)) return "a write error";
  if (hr == kBrokenPipe) return "its reader went away (broken pipe)";
  if (hr == kOutputExists) return "it exists; not overwritten (--no-clobber)";
  if (hr == E_OUTOFMEMORY) return "out of memory";
  return DescribeResult(hr);
}

Conversion::Conversion(const ConversionRequest& request, WrapperMaker* maker,
                       const std::atomic<int>* interruption, ConversionObserver* observer,
                       const OutputPlace* place) noexcept
    : request(request),
      maker(maker),
      interruption(interruption),
      observer(observer),
      in(InputName(request.input)),
      out(OutputName(request.output)),
      givenPlace(place) {}

Conversion::~Conversion() {
  // The graph holds the filters; the pins and interfaces here go before it.
  seeking.reset();
  wrapperOut.reset();
  wrapperIn.reset();
  wrapper.reset();
  writerFilter.reset();
  sourceFilter.reset();
  graph.reset();
}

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

ConversionOutcome Conversion::Interruption() const {
  return Fail(kConvertInterrupted + Interrupted(), E_ABORT, in, "interrupted");
}

ConversionOutcome Conversion::TimeOut() const {
  return Fail(kConvertFailed, VFW_E_TIMEOUT, in,
              "the conversion did not finish within " +
                  SecondsText(REFERENCE_TIME{timeoutMs} * 10'000) + "; stopped");
}

ConversionOutcome Conversion::RunGraph() {
  began = std::chrono::steady_clock::now();
  timeoutMs = request.timeoutMs;
  limits.interruption = interruption;
  if (timeoutMs) limits.deadline = began + std::chrono::milliseconds(timeoutMs);
  for (Step (Conversion::*step)() : {&Conversion::LoadInput, &Conversion::CheckOutputPlace,
                                     &Conversion::BuildGraph, &Conversion::ChooseRange,
                                     &Conversion::ConfigureWriter, &Conversion::RunToTheEnd}) {
    if (Step failed = (this->*step)()) return *failed;
  }
  return Outcome();
}

Conversion::Step Conversion::LoadInput() {
  if (Interrupted()) return Interruption();
  HRESULT hr = standin::FilterGraph::Create(graph.put());
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot make a filter graph: " + DescribeResult(hr));

  // The input first: what it holds decides everything after.
  source = new (std::nothrow) WavSourceFilter;
  if (!source) return Fail(kConvertFailed, E_OUTOFMEMORY, in, FileProblem(E_OUTOFMEMORY));
  // Made with a count of 0: this holder takes the first reference.
  sourceFilter = ComPtr<IBaseFilter>(source->BaseFilter());
  hr = source->Load(request.input.c_str(), limits);
  if (hr == E_ABORT && Interrupted()) return Interruption();
  if (hr == VFW_E_TIMEOUT) return TimeOut();
  if (FAILED(hr)) return Fail(LoadExitCode(hr), hr, in, source->LoadProblem());
  // A file needs no short buffers: fewer, larger reads and writes.
  hr = source->SetBufferBytes(BufferBytesFor(source->Format()->nBlockAlign));
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot size the buffers: " + DescribeResult(hr));
  format = *source->Format();

  const WavFile& file = source->File();
  if (file.SizeRepair() != WavFile::Repair::kNone) {
    observer->Warning(
        in + ": warning: the " + file.Container() + " header's sizes " +
        (file.SizeRepair() == WavFile::Repair::kPlaceholder
             ? std::string("are the streaming placeholder (the data chunk claims 0xFFFFFFFF)")
             : "have wrapped past 4 GiB (the data chunk claims " +
                   std::to_string(file.DeclaredDataBytes()) + " bytes)") +
        "; the data runs " + file.RepairReach() + ": " + BytesText(file.DataBytes(), format) +
        "; converting those");
  } else if (file.DataIncomplete()) {
    observer->Warning(in + ": warning: the data chunk claims " +
                      std::to_string(file.DeclaredDataBytes()) + " bytes, the file holds " +
                      std::to_string(file.ConvertibleBytes()) +
                      " bytes of whole frames; converting those");
  }
  if (file.Note()[0] != '\0') observer->Warning(in + ": warning: " + file.Note());
  return std::nullopt;
}

Conversion::Step Conversion::CheckOutputPlace() {
  HRESULT hr = S_OK;
  if (givenPlace) {
    place = *givenPlace;
  } else {
    hr = FindOutputPlace(request.output, &place);
  }
  if (FAILED(hr)) return Fail(kConvertOutputUnwritable, hr, out, "cannot write: " + FileProblem(hr));
  if (place.kind == OutputKind::kFolder)
    return Fail(kConvertOutputUnwritable, E_ACCESSDENIED, out, "is a folder");
  // Taken once the input is open; the writer holds the output against it to the end.
  inputIdentity = InputIdentity(request.input);
  if (inputIdentity == OutputIdentity(place))
    return Fail(kConvertOutputUnwritable, E_INVALIDARG, out,
                "is the input file itself; not overwritten");
  if (request.noClobber && place.kind != OutputKind::kNewFile && place.descriptor < 0)
    return Fail(kConvertOutputUnwritable, kOutputExists, out, FileProblem(kOutputExists));
  if (place.kind == OutputKind::kReplacedFile &&
      faccessat(AT_FDCWD, place.file.c_str(), W_OK, AT_EACCESS) != 0) {
    hr = errno == EROFS ? HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT) : E_ACCESSDENIED;
    return Fail(kConvertOutputUnwritable, hr, out,
                hr == E_ACCESSDENIED ? "cannot write: no write permission for this user"
                                     : "cannot write: " + FileProblem(hr));
  }
  return std::nullopt;
}

Conversion::Step Conversion::BuildGraph() {
  writer = new (std::nothrow) FileWriterFilter;
  if (!writer) return Fail(kConvertFailed, E_OUTOFMEMORY, out, FileProblem(E_OUTOFMEMORY));
  writerFilter = ComPtr<IBaseFilter>(writer->BaseFilter());

  HRESULT hr = maker->Make(wrapper.put());
  if (FAILED(hr))
    return Fail(kConvertNoWrapper, hr, in, "cannot create the PCM wrapper: " + DescribeResult(hr));

  hr = graph->AddFilter(sourceFilter.get(), u"WAV source");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(wrapper.get(), u"PCM wrapper");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(writerFilter.get(), u"File writer");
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
  return std::nullopt;
}

Conversion::Step Conversion::ChooseRange() {
  // Positions go through the wrapper's output pin, whose seeking pass-through carries them to
  // the pin upstream of the wrapper: the source.
  HRESULT hr = QueryInto(wrapperOut.get(), IID_IMediaSeeking, seeking);
  LONGLONG duration = 0;
  if (SUCCEEDED(hr)) hr = seeking->GetDuration(&duration);
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot seek through the PCM wrapper: " + DescribeResult(hr));

  const WavFile& file = source->File();
  const DWORD rate = format.nSamplesPerSec;
  const LONGLONG total = file.Frames();
  // A stream's 64-bit size of 2^63 bytes or more announces nothing: it is the all-ones
  // placeholder that RF64 and Wave64 writers put there when they cannot seek back.
  const bool sizeAnnounced =
      file.SizeKnown() &&
      !(file.IsStream() && file.DeclaredDataBytes() == std::numeric_limits<LONGLONG>::max());
  firstFrame = request.start.Given() ? PositionFrame(request.start, rate) : 0;
  endFrame = request.stop.Given() ? std::min(PositionFrame(request.stop, rate), total) : total;
  if (request.start.Given() && sizeAnnounced && firstFrame >= total) {
    return Fail(kConvertUsage, E_INVALIDARG, in,
                "--start " + PositionText(request.start) + " is not before the end of the audio (" +
                    SecondsText(duration) + ")");
  }
  if (request.stop.Given() && endFrame <= firstFrame && PositionFrame(request.stop, rate) <= firstFrame) {
    return Fail(kConvertUsage, E_INVALIDARG, in,
                "--stop " + PositionText(request.stop) + " is not after --start " +
                    PositionText(request.start));
  }
  // The frames' own start times. A stop at or past the end is not set: the source runs to
  // the end. Up to 10 MHz the source names exactly these frames for them; above, two frames
  // can share a unit, and a position names the earlier: what the range holds is what the
  // source will send, which a header written ahead announces.
  const bool positionStop = request.stop.Given() && endFrame < total;
  if (request.start.Given() || positionStop) {
    LONGLONG start = FramesToTime(firstFrame, rate);
    LONGLONG stop = FramesToTime(endFrame, rate);
    hr = seeking->SetPositions(
        &start, request.start.Given() ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
        &stop, positionStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail(kConvertFailed, hr, in, "cannot seek: " + DescribeResult(hr));
    if (request.start.Given()) firstFrame = FrameAtPosition(start, total, rate);
    if (positionStop) endFrame = std::max(FrameAtPosition(stop, total, rate), firstFrame);
  }
  rangeKnown = sizeAnnounced;
  rangeBytes = rangeKnown ? (endFrame - firstFrame) * format.nBlockAlign : 0;
  if (!timeoutMs) timeoutMs = AutomaticTimeoutMs(file.IsStream(), place, rangeBytes);
  if (timeoutMs) limits.deadline = began + std::chrono::milliseconds(timeoutMs);
  const REFERENCE_TIME length = FramesToTime(endFrame - firstFrame, rate);
  observer->Note("converting " + in + " -> " + out + " (" + TraitsOf(request.container).label +
                 "; " + AudioText(format) + "; " +
                 (rangeKnown ? SecondsText(length) +
                                   (length < duration ? " of " + SecondsText(duration)
                                                      : std::string())
                             : std::string("a stream of unknown length")) +
                 (timeoutMs ? "; time-out " + SecondsText(REFERENCE_TIME{timeoutMs} * 10'000)
                            : std::string("; no time-out")) +
                 ")");
  return std::nullopt;
}

Conversion::Step Conversion::ConfigureWriter() {
  const ContainerTraits& traits = TraitsOf(request.container);
  const WavFile& file = source->File();
  const SoundTags* tags = request.metadata && traits.hasHeader ? &file.Tags() : nullptr;
  if (!CanHold(traits, &format))
    return Fail(kConvertFormatRefused, E_INVALIDARG, in,
                std::string(traits.label) + " cannot hold " + AudioText(format));
  HeaderFacts facts;
  facts.format = &format;
  facts.dataBytes = static_cast<unsigned long long>(rangeBytes);
  facts.sizeKnown = rangeKnown;
  facts.tags = tags;
  const unsigned long long largest = traits.largestData(traits.writeHeader(facts, nullptr));
  if (rangeKnown && static_cast<unsigned long long>(rangeBytes) > largest) {
    return Fail(kConvertFormatRefused, kContainerFull, in,
                std::string(traits.label) + " cannot hold " + BytesText(rangeBytes, format) +
                    " of audio: its header states sizes of 32 bits, " + std::to_string(largest) +
                    " bytes at most; convert a part (--start, --stop) or to raw");
  }
  // A descriptor that is a regular file gets its header restated at the end, as a file does.
  if (place.kind == OutputKind::kStraight && !place.restatable && traits.hasHeader &&
      !rangeKnown && !traits.statesUnknownSize) {
    return Fail(kConvertFormatRefused, E_INVALIDARG, in,
                std::string(traits.label) + " needs the audio's size in its header before the "
                "audio, and " + in + " does not announce it; write " + traits.label +
                " to a file, or choose AU or raw for " + out);
  }

  OutputSettings settings;
  settings.path = request.output.c_str();
  settings.container = request.container;
  settings.format = &format;
  settings.noClobber = request.noClobber;
  settings.dataBytes = facts.dataBytes;
  settings.sizeKnown = rangeKnown;
  settings.tags = tags;
  settings.limits = limits;
  settings.place = &place;
  settings.input = &inputIdentity;
  const HRESULT hr = writer->SetOutput(settings);
  if (FAILED(hr)) return Fail(kConvertFailed, hr, out, FileProblem(hr));
  return std::nullopt;
}

ConversionOutcome Conversion::OutputFailure(HRESULT written) const {
  const ContainerTraits& traits = TraitsOf(request.container);
  // A write that a signal cut short (SIGPIPE comes with the broken pipe) is the signal's.
  if ((written == E_ABORT || written == kBrokenPipe) && Interrupted()) return Interruption();
  if (written == VFW_E_TIMEOUT) return TimeOut();
  const std::string taken =
      writer->WritesStraightThrough() ? "; what was already written to it cannot be taken back" : "";
  if (written == kContainerFull) {
    return Fail(kConvertFormatRefused, written, in,
                std::string(traits.label) + " cannot hold more than " +
                    std::to_string(traits.largestData(0)) +
                    " bytes of audio (its header states sizes of 32 bits); stopped" + taken);
  }
  if (written == kOutputIsInput) {
    return Fail(kConvertOutputUnwritable, written, out,
                "is the input file itself; not overwritten");
  }
  if (written == kHeaderPromiseBroken) {
    const LONGLONG ended = source->StreamEndedAt();
    const std::string announced = std::to_string(rangeBytes);
    return Fail(kConvertInputUnreadable, written, in,
                (ended >= 0 ? "the stream ended after " + std::to_string(ended) +
                                  " bytes of audio, before the " + announced
                            : "the audio sent was not the " + announced + " bytes") +
                    " that the header of " + out + " announced" + taken);
  }
  return Fail(kConvertOutputUnwritable, written, out, "cannot write: " + FileProblem(written) + taken);
}

Conversion::Step Conversion::RunToTheEnd() {
  HRESULT hr = graph->SetDefaultSyncSource();
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot give the graph a clock: " + DescribeResult(hr));

  const StopOnExit stopAtTheEnd(graph.get());
  hr = graph->Run();
  if (FAILED(hr)) {
    // The writer creates the output when it pauses; its result says why that failed.
    const HRESULT written = writer->OutputResult();
    if (FAILED(written) && written != E_ABORT) return OutputFailure(written);
    if (Interrupted()) return Interruption();
    return Fail(kConvertFailed, hr, in, "cannot run the graph: " + DescribeResult(hr));
  }

  LONGLONG first = 0;
  LONGLONG last = 0;
  seeking->GetPositions(&first, &last);
  const REFERENCE_TIME length = last > first ? last - first : 0;
  observer->Progress(0.0);
  for (;;) {
    hr = graph->WaitForCompletion(kPollMs, &event, &abortError);
    if (hr != E_ABORT) break;
    LONGLONG current = first;
    if (rangeKnown && length > 0 && SUCCEEDED(seeking->GetCurrentPosition(&current))) {
      observer->Progress(static_cast<double>(current - first) / static_cast<double>(length));
    }
    const bool interrupted = Interrupted() != 0;
    const bool late = timeoutMs != 0 && std::chrono::steady_clock::now() - began >=
                                            std::chrono::milliseconds(timeoutMs);
    if (interrupted || late) {
      // Downstream first: the writer removes its unfinished output before the source stops.
      graph->Stop();
      // An output completed meanwhile stays a success.
      if (writer->OutputResult() == S_OK) {
        event = EC_COMPLETE;
        return std::nullopt;
      }
      return interrupted ? Interruption() : TimeOut();
    }
  }
  graph->Stop();
  if (FAILED(hr))
    return Fail(kConvertFailed, hr, in, "cannot wait for the graph: " + DescribeResult(hr));
  return std::nullopt;
}

ConversionOutcome Conversion::Outcome() {
  const HRESULT written = writer->OutputResult();
  if (event == EC_COMPLETE && written == S_OK) {
    const LONGLONG ended = source->StreamEndedAt();
    if (ended >= 0 && rangeKnown) {
      observer->Warning(in + ": warning: the stream ended after " + std::to_string(ended) +
                        " bytes of audio, before the " + std::to_string(rangeBytes) +
                        " its header announced; converted those");
    }
    observer->Progress(1.0);
    observer->Note(out + ": written");
    return ConversionOutcome{};
  }
  if (FAILED(written) && written != E_ABORT) return OutputFailure(written);
  if (event == EC_ERRORABORT && abortError == HRESULT_FROM_WIN32(ERROR_READ_FAULT))
    return Fail(kConvertInputUnreadable, abortError, in, "cannot read the file: a read error");
  if (event == EC_ERRORABORT && abortError == kInputEndedEarly) {
    return Fail(kConvertUsage, abortError, in,
                "--start " + PositionText(request.start) +
                    " is not before the end of the audio: the stream ended first");
  }
  if (Interrupted()) return Interruption();
  const HRESULT failure = FAILED(abortError) ? abortError : E_FAIL;
  return Fail(kConvertFailed, failure, in, "the conversion failed: " + DescribeResult(failure));
}
