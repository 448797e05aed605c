// velmora-convert: converts WAV files to big-endian PCM (raw, AIFF or AU) through a filter
// graph with the PCM wrapper, one graph per input.
//
//   velmora-convert [OPTIONS] IN.wav OUT
//   velmora-convert [OPTIONS] --output-dir DIR --format raw|aiff|au IN.wav...
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE stop the conversions under way (their graphs are stopped,
// which removes the unfinished outputs' temporary files) and the program exits with 128 + the
// signal's number; SIGXFSZ fails only the write that passed the limit. All are caught in
// CatchSignals, before anything else is done.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/conversion_batch.h"
#include "host/convert_settings.h"
#include "host/progress_console.h"
#include "host/wrapper_maker.h"
#include "platform/com_runtime.h"
#include "server/module_version.h"

namespace {

// The signal that asked the conversions to stop, 0 while none did. Written by the handler,
// read by the conversions' threads and their waits.
std::atomic<int> interruption{0};
// An atomic built on a lock could deadlock when the signal lands on a thread that is just then
// holding that lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

extern "C" void OnStopSignal(int signal) { interruption.store(signal); }
// A write past the file size limit fails with EFBIG, which fails its output alone.
extern "C" void OnFileSizeSignal(int) {}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE: the reader of the output went away";
    default:
      return "a signal";
  }
}

// Every signal that can end the program and is caught, caught here, once, before the wrapper
// is made and the conversions start. Reads and writes under way go on (SA_RESTART); the
// conversions and every wait look at the flag themselves.
void CatchSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &stop, nullptr);
  struct sigaction size {};
  size.sa_handler = OnFileSizeSignal;
  sigemptyset(&size.sa_mask);
  size.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &size, nullptr);
}

// What the command line says.
struct Options {
  std::vector<std::string> files;
  std::string format;
  std::string outputDir;
  std::string start;
  std::string stop;
  std::string timeout;
  std::string module;
  unsigned jobs = 0;
  bool quiet = false;
  bool verbose = false;
  bool noClobber = false;
  bool noMetadata = false;
};

// A usage error found after parsing, worded as CLI11's own (see the failure message below).
int UsageError(const std::string& what) {
  std::fprintf(stderr, "velmora-convert: %s (see --help)\n", what.c_str());
  return kConvertUsage;
}

// Reads the command line into `options`: -1 to go on, or the exit code (--help, --version, a
// usage error).
int ParseCommandLine(int argc, char** argv, Options* options) {
  CLI::App app{
      "Converts WAV files of integer PCM (8, 16, 24 or 32 bits, any rate and channel count; "
      "RIFF, RF64 or Wave64) to big-endian PCM: raw bytes (.raw, .pcm), AIFF (.aiff, .aif) or "
      "AU (.au). Each input runs through a filter graph of its own: the WAV source, the "
      "Velmora PCM Wrapper and a file writer. The wrapper is made by class identifier when it "
      "is registered (see velmora-register; VELMORA_REGISTRY names the registry), otherwise "
      "from the module beside this program or the one --module names. '-' is standard input "
      "(as IN) or output (as OUT). A file output appears only when it is complete: until then "
      "it is written under a temporary name beside it; a device, a FIFO or standard output is "
      "written straight through.",
      "velmora-convert"};
  const CLI::Validator position(
      [](std::string& text) {
        return ParsePosition(text) ? std::string()
                                   : "not a time ([[hh:]mm:]ss[.frac]) or a sample count "
                                     "(NNNs): " + text;
      },
      "TIME");
  const CLI::Validator seconds(
      [](std::string& text) {
        return ParseSeconds(text) ? std::string() : "not a number of seconds: " + text;
      },
      "SECONDS");
  const CLI::Validator count(
      [](std::string& text) {
        const bool digits = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        return digits && std::stoul(text) >= 1 ? std::string()
                                               : "not a count of at least 1: " + text;
      },
      "N");
  app.add_option("FILES", options->files,
                 "IN.wav OUT, or with --output-dir the inputs (IN.wav...)")
      ->required();
  app.add_option("-f,--format", options->format,
                 "the output's container: raw, aiff or au (default: from OUT's extension; "
                 "needed with --output-dir and for '-')")
      ->check(CLI::IsMember({"raw", "aiff", "au"}, CLI::ignore_case));
  app.add_option("-o,--output-dir", options->outputDir,
                 "convert every input into this folder, each output named after its input");
  app.add_option("-j,--jobs", options->jobs,
                 "conversions at once (default: the number of processors, at most one per "
                 "input)")
      ->check(count);
  app.add_option("--start", options->start,
                 "begin at this time of the input ([[hh:]mm:]ss[.frac], 1:30.5) or sample "
                 "(NNNs, 44100s); a time names the nearest frame, as sox's trim does")
      ->check(position);
  app.add_option("--stop", options->stop, "end at this time or sample of the input")
      ->check(position);
  app.add_flag("-n,--no-clobber", options->noClobber,
               "never overwrite: refuse any output that exists (exit code 4)");
  app.add_flag("--no-metadata", options->noMetadata,
               "leave the input's text tags (title, artist, ...) out of AIFF and AU outputs");
  app.add_option("--module", options->module,
                 "make the wrapper from this module file, not by its registered class");
  app.add_option("--timeout", options->timeout,
                 "give up on a conversion after this many seconds, waits for a stream included "
                 "(default: a minute and a second more per 8 MiB of audio where both ends are "
                 "files; none for a stream input or an output its reader paces: a pipe, a FIFO, "
                 "a socket or a device)")
      ->check(seconds);
  auto* quietFlag = app.add_flag("-q,--quiet", options->quiet, "no progress line and no warnings");
  app.add_flag("-v,--verbose", options->verbose,
               "say how the wrapper is made and what each conversion does")
      ->excludes(quietFlag);
  app.set_version_flag("--version",
                       "velmora-convert " VELMORA_VERSION_TEXT " (" VELMORA_PRODUCT_NAME ")");
  app.footer(kConvertExitCodeTable);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "velmora-convert: " + std::string(error.what()) + " (see --help)\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kConvertDone : kConvertUsage;
  }
  return -1;
}

// The conversions the options ask for: kConvertDone, or a usage error's exit code.
int BuildRequests(const Options& options, std::vector<ConversionRequest>* requests) {
  ConversionRequest common;
  if (!options.start.empty()) common.start = *ParsePosition(options.start);
  if (!options.stop.empty()) common.stop = *ParsePosition(options.stop);
  if (common.start.Given() && common.stop.Given() && common.start.unit == common.stop.unit &&
      common.stop.value <= common.start.value)
    return UsageError("--stop must lie after --start");
  if (!options.timeout.empty()) {
    const REFERENCE_TIME units = *ParseSeconds(options.timeout);
    if (units < 10'000) return UsageError("--timeout must be at least a millisecond");
    common.timeoutMs = static_cast<DWORD>(std::min<REFERENCE_TIME>(units / 10'000, 0xFFFFFFFE));
  }
  common.noClobber = options.noClobber;
  common.metadata = !options.noMetadata;
  const ContainerTraits* chosen =
      options.format.empty() ? nullptr : ContainerFromWord(options.format);

  if (options.outputDir.empty()) {
    if (options.files.size() != 2)
      return UsageError(
          "give one input and its output (IN.wav OUT), or --output-dir DIR with the inputs");
    ConversionRequest request = common;
    request.input = options.files[0];
    request.output = options.files[1];
    const ContainerTraits* container = chosen ? chosen : ContainerFromName(request.output);
    if (!container)
      return UsageError("cannot tell the container from " + request.output + " (name it " +
                        ContainerExtensions() + ", or give --format)");
    request.container = container->container;
    requests->push_back(request);
    return kConvertDone;
  }
  if (!chosen) return UsageError("--output-dir needs --format " + ContainerWords());
  for (const std::string& input : options.files) {
    if (input == "-")
      return UsageError("standard input (-) has no name for an output in --output-dir; "
                        "convert it as IN OUT");
    ConversionRequest request = common;
    request.input = input;
    request.output = OutputPathIn(options.outputDir, input, chosen->container);
    request.container = chosen->container;
    requests->push_back(request);
  }
  return kConvertDone;
}

// Makes the wrapper's maker and runs the conversions.
int Convert(const std::vector<ConversionRequest>& requests, const Options& options) {
  ProgressConsole console(stderr, !options.quiet && isatty(STDERR_FILENO), options.quiet,
                          options.verbose);
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int exitCode = kConvertDone;
  {
    // A registry that another process holds locked is waited for within --timeout, and a
    // caught signal ends that wait too.
    WrapperMaker maker(&interruption, requests.front().timeoutMs, &console);
    std::string problem;
    if (FAILED(maker.Prepare(options.module, ProgramFolder(), &problem))) {
      // A signal that ended a wait for the registry is an interruption, not a missing wrapper.
      if (const int signal = interruption.load()) {
        exitCode = kConvertInterrupted + signal;
      } else {
        console.Error(problem);
        exitCode = kConvertNoWrapper;
      }
    } else {
      console.Note(maker.Description());
      const unsigned jobs = options.jobs ? options.jobs : AvailableProcessors();
      exitCode = RunConversions(requests, jobs, &maker, &interruption, &console).exitCode;
    }
  }
  if (SUCCEEDED(entered)) CoUninitialize();
  // Only an interruption that stopped a conversion is one; after the last output was complete
  // a signal changes nothing.
  if (exitCode >= kConvertInterrupted) {
    console.Error(std::string("interrupted (") + SignalName(exitCode - kConvertInterrupted) +
                  "): the conversions were stopped, no temporary file was left behind");
  }
  return exitCode;
}

}  // namespace

namespace {

// A conversion's buffers come and go with its file, and its graph's streaming threads with
// it. Fixed malloc thresholds keep the buffers in the heap rather than a mapping made and
// unmapped for each file (each unmapping interrupts every processor the process runs on), and
// threads of 1 MiB stacks, of which the C library keeps 40 MiB for reuse, take a stack from
// there rather than mapping 8 MiB each.
void TuneForManyFiles() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, 1024 * 1024) == 0)
    pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

}  // namespace

int main(int argc, char** argv) {
  CatchSignals();
  TuneForManyFiles();
  Options options;
  if (const int exitCode = ParseCommandLine(argc, argv, &options); exitCode >= 0) return exitCode;
  try {
    std::vector<ConversionRequest> requests;
    if (const int exitCode = BuildRequests(options, &requests); exitCode != kConvertDone)
      return exitCode;
    return Convert(requests, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-convert: %s\n", error.what());
    return kConvertFailed;
  }
}
