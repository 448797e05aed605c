/*
 * Turns the text of a command line into checked numbers, and numbers back into text for messages.
 * A position goes through in two stages: ParsePosition keeps it as written, with digits finer than
 * 100 ns held apart, and PositionFrame turns it into a frame once the sample rate is known. Both
 * use integers alone, so no floating-point rounding can move a frame. The parsers test each limit
 * before the arithmetic that could overflow, and answer bad text with an empty optional. The
 * functions share constants but no changing state, so they can be called in any order.
 */
#include "host/convert_settings.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "host/media_time.h"

// The numbers are typed out here, so a change to ConvertExitCode needs the same change in this
// text.
const char kConvertExitCodeTable[] =
    "Exit codes:\n"
    "  0    every input converted (a data chunk that claims more than its file holds, or a\n"
    "       RIFF size that is a placeholder or has wrapped, is converted as far as the file\n"
    "       goes, with a warning)\n"
    "  1    the command line is wrong, or --start lies at or past the end of an input\n"
    "  2    an input cannot be read: missing, a folder, no permission, a read error, a\n"
    "       stream that ended before its header's size when the output's header announced it\n"
    "  3    an input is refused: not RIFF/WAVE, RF64 or Wave64, no fmt or data chunk, a fmt\n"
    "       chunk whose fields contradict each other, compressed or floating-point samples, a\n"
    "       depth the PCM wrapper does not take, or audio the output's container cannot hold\n"
    "       (AIFF and AU state sizes of 32 bits; AIFF needs the size ahead on a pipe)\n"
    "  4    an output cannot be written: its folder is missing or not writable, no write\n"
    "       permission for an existing file, it exists and --no-clobber is given, it is a\n"
    "       folder, it is an input of the run or another input's output, the disk is full\n"
    "       (no space) or the file too large for a limit (SIGXFSZ, ulimit -f)\n"
    "  5    a conversion failed or did not finish within its time-out\n"
    "  6    the PCM wrapper cannot be created: registered but not loadable, or not\n"
    "       registered and no module beside the program (or at --module)\n"
    "  129  SIGHUP, 130 SIGINT (Ctrl-C), 141 SIGPIPE (the reader of the output went away),\n"
    "       143 SIGTERM: the conversions stopped, no temporary file left behind\n"
    "With several inputs the exit code is that of the first input (in the order given) that\n"
    "failed, 0 when all succeeded.\n";

namespace {

constexpr DWORD kBaseTimeoutMs = 60'000;
constexpr LONGLONG kBytesPerExtraSecond = 8LL << 20;
constexpr REFERENCE_TIME kLargest = std::numeric_limits<REFERENCE_TIME>::max();

// Where the file name starts in `path`.
std::size_t NameStart(const std::string& path) {
  // Without a slash the whole path is the name; a path that ends in one gives an empty name.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// True for an empty string too, so callers that need a digit test for emptiness themselves.
bool AllDigits(const std::string& part) {
  return std::all_of(part.begin(), part.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

DWORD ConversionTimeoutMs(LONGLONG bytes) noexcept {
  // The division drops a part block: 20 MiB holds two whole blocks of 8 MiB, which gives 60,000 +
  // 2,000 = 62,000 ms. A negative size counts as 0.
  const LONGLONG extraMs = std::max<LONGLONG>(bytes, 0) / kBytesPerExtraSecond * 1000;
  // The cap stays one below the largest DWORD, which Win32 waits take as INFINITE.
  return static_cast<DWORD>(
      std::min<LONGLONG>(kBaseTimeoutMs + extraMs, std::numeric_limits<DWORD>::max() - 1));
}

std::string OutputPathIn(const std::string& folder, const std::string& input,
                         OutputContainer container) {
  // Only the last extension goes: "a.tar.gz" becomes "a.tar" plus the container's first extension.
  std::string name = input.substr(NameStart(input));
  const std::size_t dot = name.find_last_of('.');
  // A leading dot starts a hidden file's name, not an extension.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  // An empty folder adds no slash, as "/" would move the output to the root.
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + TraitsOf(container).extensions[0];
}

namespace {

// The fraction's digits below 100 ns that a position keeps: as many as a count holds.
constexpr int kMostFinerDigits = 18;

// Seconds as ParseSeconds takes them, with the fraction's digits below 100 ns in *finer and
// *finerDigits (up to kMostFinerDigits of them, trailing zeros left out).
std::optional<REFERENCE_TIME> ParseExactSeconds(const std::string& text, LONGLONG* finer,
                                                int* finerDigits) {
  const std::size_t point = text.find('.');
  // A second point ends up in `fraction`, where AllDigits refuses it.
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction)) {
    return std::nullopt;
  }
  REFERENCE_TIME seconds = 0;
  for (const char c : whole) {
    // Whole seconds stay below the largest count, so the fraction cannot overflow either.
    if (seconds > (kLargest / kUnitsPerSecond - 1 - (c - '0')) / 10) return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  REFERENCE_TIME units = 0;
  // The first digit weighs a tenth of a second, 1,000,000 units, and the weight reaches 0 after
  // seven digits, which ends the loop with `i` at the first finer digit.
  REFERENCE_TIME scale = kUnitsPerSecond / 10;
  std::size_t i = 0;
  for (; i < fraction.size() && scale > 0; ++i, scale /= 10) {
    units += (fraction[i] - '0') * scale;
  }
  // Trailing zeros go so that equal times compare equal however they were typed. For
  // "0.12345670500" the finer digits "0500" shrink to "05", kept as 5 with a count of 2; the count
  // alone remembers the leading zero.
  std::size_t last = std::min(fraction.size(), i + kMostFinerDigits);
  while (last > i && fraction[last - 1] == '0') --last;
  *finer = 0;
  *finerDigits = static_cast<int>(last - i);
  for (; i < last; ++i) *finer = *finer * 10 + (fraction[i] - '0');
  return seconds * kUnitsPerSecond + units;
}

// floor(0.<digits> * multiplier) exactly: the carry out of the long multiplication of the
// digits by `multiplier` (below 2^34, so no step overflows), from the last digit to the first.
LONGLONG WholePartOfProduct(const char* digits, int count, unsigned long long multiplier) noexcept {
  // For the digits "25" and a multiplier of 10, the 5 gives (50 + 0) / 10 = 5, then the 2 gives
  // (20 + 5) / 10 = 2, the whole part of 2.5. Dropping the remainder at each step does not change
  // the final whole part.
  unsigned long long carry = 0;
  for (int i = count - 1; i >= 0; --i) {
    carry = (static_cast<unsigned long long>(digits[i] - '0') * multiplier + carry) / 10;
  }
  return static_cast<LONGLONG>(carry);
}

}  // namespace

std::optional<REFERENCE_TIME> ParseSeconds(const std::string& text) {
  LONGLONG finer = 0;
  int finerDigits = 0;
  // Leaving the finer digits unused is what rounds the result down.
  return ParseExactSeconds(text, &finer, &finerDigits);
}

std::optional<MediaPosition> ParsePosition(const std::string& text) {
  if (text.size() > 1 && text.back() == 's') {
    const std::string digits = text.substr(0, text.size() - 1);
    // At most 18 digits fit a LONGLONG, so std::stoll cannot throw.
    if (!AllDigits(digits) || digits.size() > 18) return std::nullopt;
    const LONGLONG frames = std::stoll(digits);
    if (frames > kLargestPositionFrames) return std::nullopt;
    return MediaPosition{MediaPosition::Unit::kFrames, frames};
  }
  // [[hh:]mm:]ss[.frac]: the hours and minutes whole, the seconds as ParseSeconds takes them.
  std::size_t colons = std::count(text.begin(), text.end(), ':');
  if (colons > 2) return std::nullopt;
  // `total` counts whole seconds. For "1:02:03" it goes from 0 to (0 + 1) * 60 = 60, then to (60 +
  // 2) * 60 = 3720, and the last field adds 3. Fields may exceed 59: "90:00" is 5400 seconds.
  REFERENCE_TIME total = 0;
  std::size_t from = 0;
  for (; colons > 0; --colons) {
    const std::size_t colon = text.find(':', from);
    const std::string field = text.substr(from, colon - from);
    if (field.empty() || !AllDigits(field) || field.size() > 12) return std::nullopt;
    const REFERENCE_TIME count = std::stoll(field);
    // Keeps the product below within 64 bits; the exact limit is tested once the seconds are
    // known.
    if (total > (kLargest / kUnitsPerSecond - count) / 60) return std::nullopt;
    total = (total + count) * 60;
    from = colon + 1;
  }
  LONGLONG finer = 0;
  int finerDigits = 0;
  const std::optional<REFERENCE_TIME> seconds =
      ParseExactSeconds(text.substr(from), &finer, &finerDigits);
  // `*seconds` is already in 100-ns units while `total` is in seconds, so the room left is divided
  // before they are compared.
  if (!seconds || total > (kLargest - *seconds) / kUnitsPerSecond) return std::nullopt;
  return MediaPosition{MediaPosition::Unit::kTime, total * kUnitsPerSecond + *seconds, finer,
                       finerDigits};
}

LONGLONG PositionFrame(const MediaPosition& position, DWORD rate) noexcept {
  if (position.unit == MediaPosition::Unit::kFrames) return position.value;
  // round(T * rate) with halves up is floor(T * rate + 1/2): the whole seconds times the rate,
  // plus (floor(2 * fraction * rate) + 1) / 2 from the fraction's digits.
  const LONGLONG time = std::max<LONGLONG>(position.value, 0);
  // At 44,100 Hz, 1.5 s splits into 1 second and the digits "5000000". Half of 88,200 is 44,100,
  // (44,100 + 1) / 2 is 22,050, and the frame is 44,100 + 22,050 = 66,150.
  const LONGLONG seconds = time / kUnitsPerSecond;
  // The fraction's digits: seven of the units, then the finer ones.
  char digits[8 + kMostFinerDigits + 1];
  // A MediaPosition can be built with any count, and the clamp keeps the printed width within
  // `digits`.
  const int finerDigits = std::clamp(position.finerDigits, 0, kMostFinerDigits);
  // The padding keeps each digit's place: 500 units must read "0000500", not "500".
  int count = std::snprintf(digits, sizeof(digits), "%07lld",
                            static_cast<long long>(time % kUnitsPerSecond));
  if (finerDigits > 0) {
    count += std::snprintf(digits + count, sizeof(digits) - static_cast<std::size_t>(count),
                           "%0*llu", finerDigits,
                           static_cast<unsigned long long>(std::max<LONGLONG>(position.finer, 0)));
  }
  // A `finer` with more digits than its count says prints wider than asked; the surplus is left
  // out.
  count = std::min(count, 7 + finerDigits);
  const LONGLONG part = (WholePartOfProduct(digits, count, 2ull * rate) + 1) / 2;
  const LONGLONG perSecond = rate;
  // Tested by division, as the product itself could overflow; a rate of 0 would divide by zero
  // here.
  if (seconds > (kLargest - part) / perSecond) return kLargest;
  return seconds * perSecond + part;
}

std::string SecondsText(REFERENCE_TIME time) {
  // Cuts rather than rounds: 15,009,999 units still read "1.500 s".
  const REFERENCE_TIME milliseconds = time / 10'000;
  char text[48];
  std::snprintf(text, sizeof(text), "%lld.%03lld s", static_cast<long long>(milliseconds / 1000),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

std::string PositionText(const MediaPosition& position) {
  if (position.unit == MediaPosition::Unit::kFrames)
    return std::to_string(position.value) + " samples";
  // A position that was not given also comes here and reads "0.000 s".
  return SecondsText(position.value);
}
