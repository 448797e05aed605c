// velmora-convert: converts WAV files to big-endian PCM (raw, AIFF or AU) through a filter
// graph with the PCM wrapper, one graph per input.
//
//   velmora-convert [OPTIONS] IN.wav OUT
//   velmora-convert [OPTIONS] --output-dir DIR --format raw|aiff|au IN.wav...
//
// SIGINT and SIGTERM stop the conversions under way (their graphs are stopped, which removes
// the unfinished outputs) and the program exits with 128 + the signal's number.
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
// read by the conversions' threads.
std::atomic<int> interruption{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

extern "C" void OnStopSignal(int signal) { interruption.store(signal); }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on; the conversions look at the flag themselves.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A usage error found after parsing, worded as CLI11's own (see the failure message below).
int UsageError(const std::string& what) {
  std::fprintf(stderr, "velmora-convert: %s (see --help)\n", what.c_str());
  return kConvertUsage;
}

// Seconds from the command line (validated by the option's check).
REFERENCE_TIME Seconds(const std::string& text) { return text.empty() ? -1 : *ParseSeconds(text); }

int Convert(std::vector<ConversionRequest> requests, unsigned jobs, const std::string& module,
            bool quiet, bool verbose) {
  ProgressConsole console(stderr, !quiet && isatty(STDERR_FILENO), quiet, verbose);
  InstallStopSignals();
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int exitCode = kConvertDone;
  {
    WrapperMaker maker(&interruption, requests.front().timeoutMs, &console);
    std::string problem;
    if (FAILED(maker.Prepare(module, ProgramFolder(), &problem))) {
      console.Error(problem);
      exitCode = kConvertNoWrapper;
    } else {
      console.Note(maker.Description());
      exitCode = RunConversions(requests, jobs ? jobs : AvailableProcessors(), &maker,
                                &interruption, &console)
                     .exitCode;
    }
  }
  if (SUCCEEDED(entered)) CoUninitialize();
  if (const int signal = interruption.load()) {
    console.Error(std::string("interrupted (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                  "): the conversions were stopped, nothing was left half-written");
    return kConvertInterrupted + signal;
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Converts WAV files of integer PCM (8, 16, 24 or 32 bits, any rate and channel count) "
      "to big-endian PCM: raw bytes (.raw, .pcm), AIFF (.aiff, .aif) or AU (.au). Each input "
      "runs through a filter graph of its own: the WAV source, the Velmora PCM Wrapper and a "
      "file writer. The wrapper is made by class identifier when it is registered (see "
      "velmora-register; VELMORA_REGISTRY names the registry), otherwise from the module "
      "beside this program or the one --module names. An output appears only when it is "
      "complete: until then it is written under a temporary name beside it.",
      "velmora-convert"};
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

  const CLI::Validator seconds(
      [](std::string& text) {
        return ParseSeconds(text) ? std::string() : "not a number of seconds: " + text;
      },
      "SECONDS");
  app.add_option("FILES", files, "IN.wav OUT, or with --output-dir the inputs (IN.wav...)")
      ->required();
  app.add_option("-f,--format", format,
                 "the output's container: raw, aiff or au (default: from OUT's extension; "
                 "needed with --output-dir)")
      ->check(CLI::IsMember({"raw", "aiff", "au"}, CLI::ignore_case));
  app.add_option("-o,--output-dir", outputDir,
                 "convert every input into this folder, each output named after its input");
  app.add_option("-j,--jobs", jobs,
                 "conversions at once (default: the number of processors, at most one per "
                 "input)")
      ->check(CLI::PositiveNumber);
  app.add_option("--start", start, "begin at this time of the input, in seconds (1.5)")
      ->check(seconds);
  app.add_option("--stop", stop, "end at this time of the input, in seconds")->check(seconds);
  app.add_option("--module", module,
                 "make the wrapper from this module file, not by its registered class");
  app.add_option("--timeout", timeout,
                 "give up on a conversion after this many seconds (default: a minute and a "
                 "second more per 8 MiB of audio)")
      ->check(seconds);
  auto* quietFlag = app.add_flag("-q,--quiet", quiet, "no progress line and no warnings");
  app.add_flag("-v,--verbose", verbose, "say how the wrapper is made and what each conversion does")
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

  try {
    ConversionRequest common;
    common.start = Seconds(start);
    common.stop = Seconds(stop);
    if (common.start >= 0 && common.stop >= 0 && common.stop <= common.start)
      return UsageError("--stop must lie after --start");
    if (!timeout.empty()) {
      const REFERENCE_TIME units = Seconds(timeout);
      if (units < 10'000) return UsageError("--timeout must be at least a millisecond");
      common.timeoutMs = static_cast<DWORD>(std::min<REFERENCE_TIME>(units / 10'000, 0xFFFFFFFE));
    }
    const std::optional<OutputContainer> chosen =
        format.empty() ? std::nullopt : ContainerFromWord(format);

    std::vector<ConversionRequest> requests;
    if (outputDir.empty()) {
      if (files.size() != 2)
        return UsageError(
            "give one input and its output (IN.wav OUT), or --output-dir DIR "
            "with the inputs");
      ConversionRequest request = common;
      request.input = files[0];
      request.output = files[1];
      const std::optional<OutputContainer> container =
          chosen ? chosen : ContainerFromName(request.output);
      if (!container)
        return UsageError("cannot tell the container from " + request.output +
                          " (name it .raw, .pcm, .aiff, .aif or .au, or give --format)");
      request.container = *container;
      requests.push_back(request);
    } else {
      if (!chosen) return UsageError("--output-dir needs --format raw, aiff or au");
      for (const std::string& input : files) {
        ConversionRequest request = common;
        request.input = input;
        request.output = OutputPathIn(outputDir, input, *chosen);
        request.container = *chosen;
        requests.push_back(request);
      }
    }
    return Convert(std::move(requests), jobs, module, quiet, verbose);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-convert: %s\n", error.what());
    return kConvertFailed;
  }
}
