// What velmora-convert is asked to do with one input, its exit codes, and the small
// conversions of its command line: positions (times or sample counts, as sox's trim takes
// them), seconds, the output's name in a folder.
#pragma once

#include <optional>
#include <string>

#include "host/output_container.h"
#include "platform/types.h"

// The exit codes of velmora-convert. A run ended by a signal exits with 128 + the signal's
// number (129 SIGHUP, 130 SIGINT, 141 SIGPIPE, 143 SIGTERM), as a shell reports a program the
// signal ended; SIGXFSZ (a file size limit) fails the output it stopped with 4 instead.
enum ConvertExitCode : int {
  kConvertDone = 0,              // every input converted (a warning may have been given)
  kConvertUsage = 1,             // the command line is wrong, or a range lies outside an input
  kConvertInputUnreadable = 2,   // an input is missing, a folder, or cannot be read
  kConvertFormatRefused = 3,     // an input is not WAV PCM the wrapper takes, or too large for
                                 // the output's container
  kConvertOutputUnwritable = 4,  // an output cannot be written where it is to go
  kConvertFailed = 5,            // a conversion failed or did not finish in time
  kConvertNoWrapper = 6,         // the PCM wrapper cannot be created
  kConvertInterrupted = 128,     // plus the signal's number
};

// The table of exit codes, as the help and the README give it.
extern const char kConvertExitCodeTable[];

// A place in an input: a time from the start of its audio or a number of frames ("samples" in
// sox's words). A time keeps the digits of its text below 100 ns (up to the 25th of the
// fraction), so that the frame it names is picked from the time as written.
struct MediaPosition {
  enum class Unit { kNone, kTime, kFrames };
  MediaPosition() = default;
  constexpr MediaPosition(Unit unit, LONGLONG value, LONGLONG finer = 0, int finerDigits = 0)
      : unit(unit), value(value), finer(finer), finerDigits(finerDigits) {}

  Unit unit = Unit::kNone;
  LONGLONG value = 0;   // 100-ns units (rounded down), or frames
  LONGLONG finer = 0;   // a time's fraction digits after the seventh, as a number of
  int finerDigits = 0;  // this many digits, trailing zeros left out ("0.123456789": 89, 2)
  bool Given() const noexcept { return unit != Unit::kNone; }
  bool operator==(const MediaPosition&) const = default;
};

// The largest sample count a position takes: the count whose time in 100-ns units still fits
// REFERENCE_TIME at the lowest rate (1 Hz), so that every position has a time at every rate.
inline constexpr LONGLONG kLargestPositionFrames = 922'337'203'685;

// One conversion: the input WAV file ("-": standard input), the output ("-": standard output)
// and its container, the range of the input to convert, what else is carried, and how long it
// may take.
struct ConversionRequest {
  std::string input;
  std::string output;
  OutputContainer container = OutputContainer::Raw;
  MediaPosition start;  // none: the start of the input
  MediaPosition stop;   // none: its end
  bool noClobber = false;  // refuse an output that exists
  bool metadata = true;    // carry the input's text tags into AIFF and AU
  // 0: the automatic time-out (ConversionTimeoutMs) where both ends go at the machine's speed
  // (a file or block device in and out), none where a stream or a reader sets the pace.
  DWORD timeoutMs = 0;
};

// The automatic time-out for converting `bytes` of audio: a minute, and a second more for
// every 8 MiB, far above any rate the conversion runs at.
DWORD ConversionTimeoutMs(LONGLONG bytes) noexcept;

// The output for `input` in `folder`: the input's file name with its extension replaced by the
// container's ("a/b/tone.wav" in "out" as AIFF: "out/tone.aiff").
std::string OutputPathIn(const std::string& folder, const std::string& input,
                         OutputContainer container);

// Seconds as the command line gives them ("12", "1.5", ".25"; digits and at most one point)
// in 100-ns units, rounded down; none for anything else, a negative number included, and for
// more seconds than REFERENCE_TIME holds.
std::optional<REFERENCE_TIME> ParseSeconds(const std::string& text);
// A position as sox's trim takes it: a time "[[hh:]mm:]ss[.frac]" ("90", "1:30", "0:01:30.5")
// or a number of frames "NNNs" ("44100s"); none for anything else, and for a time past what
// REFERENCE_TIME holds or a count past kLargestPositionFrames.
std::optional<MediaPosition> ParsePosition(const std::string& text);
// The frame a position names at `rate` (not 0): the frame count itself, or for a time the frame
// nearest to it, a time halfway between two frames naming the later one, as sox's trim picks
// (round(T * rate), halves up), computed exactly from the time's digits (those after the 25th
// of the fraction dropped). A frame past what a count holds saturates there.
LONGLONG PositionFrame(const MediaPosition& position, DWORD rate) noexcept;
// "1.500 s" for 15,000,000 units.
std::string SecondsText(REFERENCE_TIME time);
// "1.500 s", or "44100 samples".
std::string PositionText(const MediaPosition& position);
