// What velmora-convert is asked to do with one input, its exit codes, and the small
// conversions of its command line: times in seconds, the container an output's name or a
// --format word names, the output's name in a folder.
#pragma once

#include <optional>
#include <string>

#include "host/output_file.h"
#include "platform/types.h"

// The exit codes of velmora-convert. An interrupted run exits with 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM), as a shell reports a program the signal ended.
enum ConvertExitCode : int {
  kConvertDone = 0,              // every input converted (a warning may have been given)
  kConvertUsage = 1,             // the command line is wrong, or a range lies outside an input
  kConvertInputUnreadable = 2,   // an input is missing, a folder, or cannot be read
  kConvertFormatRefused = 3,     // an input is not RIFF/WAVE PCM the wrapper takes
  kConvertOutputUnwritable = 4,  // an output cannot be written where it is to go
  kConvertFailed = 5,            // a conversion failed or did not finish in time
  kConvertNoWrapper = 6,         // the PCM wrapper cannot be created
  kConvertInterrupted = 128,     // plus the signal's number
};

// The table of exit codes, as the help and the README give it.
extern const char kConvertExitCodeTable[];

// One conversion: the input WAV file, the output file and its container, the range of the
// input to convert, and how long it may take.
struct ConversionRequest {
  std::string input;
  std::string output;
  OutputContainer container = OutputContainer::Raw;
  // 100-ns units from the start of the audio; -1 for the start and the end of the input.
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  // 0: a time-out that fits the input (ConversionTimeoutMs).
  DWORD timeoutMs = 0;
};

// The automatic time-out for converting `bytes` of audio: a minute, and a second more for
// every 8 MiB, far above any rate the conversion runs at.
DWORD ConversionTimeoutMs(LONGLONG bytes) noexcept;

// "raw", "aiff", "au" (any case) as a --format word.
std::optional<OutputContainer> ContainerFromWord(const std::string& word);
// The container an output's extension names: ".raw" and ".pcm" raw, ".aiff" and ".aif" AIFF,
// ".au" AU (any case); none for any other name.
std::optional<OutputContainer> ContainerFromName(const std::string& path);
// "raw", "AIFF", "AU".
const char* ContainerLabel(OutputContainer container) noexcept;
// ".raw", ".aiff", ".au": the extension of outputs named after their inputs.
const char* ContainerExtension(OutputContainer container) noexcept;

// The output for `input` in `folder`: the input's file name with its extension replaced
// ("a/b/tone.wav" in "out" as AIFF: "out/tone.aiff").
std::string OutputPathIn(const std::string& folder, const std::string& input,
                         OutputContainer container);

// Seconds as the command line gives them ("12", "1.5", ".25"; digits and at most one point)
// in 100-ns units, rounded down; none for anything else, a negative number included, and for
// more seconds than REFERENCE_TIME holds.
std::optional<REFERENCE_TIME> ParseSeconds(const std::string& text);
// "1.500 s" for 15,000,000 units.
std::string SecondsText(REFERENCE_TIME time);
