/*
 * Turns command-line words, file names and times into the values a conversion works with, and
 * turns such values back into text. The functions share no state, and the parsing ones return
 * std::nullopt for input they cannot use, so the caller decides on a default or an error. A
 * container comes either from a format word or from the extension of an output's name, and
 * OutputPathIn goes the other way, from a container to a name. Times are held in 100-ns units
 * between ParseSeconds and SecondsText.
 */
#include "host/convert_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "host/media_time.h"

// The numbers repeat ConvertExitCode by hand, so a code changed there must be changed here too.
// 130 and 143 are kConvertInterrupted (128) plus SIGINT (2) and SIGTERM (15).
const char kConvertExitCodeTable[] =
    "Exit codes:\n"
    "  0    every input converted (a data chunk that claims more than its file holds is\n"
    "       converted as far as it goes, with a warning)\n"
    "  1    the command line is wrong, or --start lies at or past the end of an input\n"
    "  2    an input cannot be read: missing, a folder, no permission, a read error\n"
    "  3    an input is refused: not RIFF/WAVE, no fmt or data chunk, compressed or\n"
    "       floating-point samples, a depth the PCM wrapper does not take, or audio the\n"
    "       output's container cannot hold\n"
    "  4    an output cannot be written: its folder is missing or not writable, it is a\n"
    "       folder, it is the input itself or another input's output, the disk is full\n"
    "  5    a conversion failed or did not finish within its time-out\n"
    "  6    the PCM wrapper cannot be created: registered but not loadable, or not\n"
    "       registered and no module beside the program (or at --module)\n"
    "  130  interrupted (SIGINT), 143 terminated (SIGTERM): the conversions stopped, no\n"
    "       output and no temporary file left behind\n"
    "With several inputs the exit code is that of the first input (in the order given) that\n"
    "failed, 0 when all succeeded.\n";

namespace {

constexpr DWORD kBaseTimeoutMs = 60'000;
constexpr LONGLONG kBytesPerExtraSecond = 8LL << 20;

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so the lambda takes unsigned
  // char; bytes above 127 in a path would otherwise be negative where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Where the file name starts in `path`.
std::size_t NameStart(const std::string& path) {
  // Without a slash the whole path is the name; a path ending in a slash gives its length, an
  // empty name.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

DWORD ConversionTimeoutMs(LONGLONG bytes) noexcept {
  // Only whole 8 MiB steps count, and a negative size counts as 0. 20 MiB holds 2 whole steps,
  // which gives 60,000 + 2,000 = 62,000 ms.
  const LONGLONG extraMs = std::max<LONGLONG>(bytes, 0) / kBytesPerExtraSecond * 1000;
  // The cap is one below the largest DWORD, which Win32 waits take as INFINITE, so a huge input
  // still gets a finite time-out.
  return static_cast<DWORD>(
      std::min<LONGLONG>(kBaseTimeoutMs + extraMs, std::numeric_limits<DWORD>::max() - 1));
}

std::optional<OutputContainer> ContainerFromWord(const std::string& word) {
  const std::string lower = Lower(word);
  if (lower == "raw") return OutputContainer::Raw;
  if (lower == "aiff") return OutputContainer::Aiff;
  if (lower == "au") return OutputContainer::Au;
  return std::nullopt;
}

std::optional<OutputContainer> ContainerFromName(const std::string& path) {
  const std::size_t start = NameStart(path);
  const std::size_t dot = path.find_last_of('.');
  // A dot before the name belongs to a folder ("a.b/tone"), and one at its very start marks a
  // hidden file ("out/.au"); neither begins an extension.
  if (dot == std::string::npos || dot <= start) return std::nullopt;
  const std::string extension = Lower(path.substr(dot + 1));
  if (extension == "raw" || extension == "pcm") return OutputContainer::Raw;
  if (extension == "aiff" || extension == "aif") return OutputContainer::Aiff;
  if (extension == "au") return OutputContainer::Au;
  return std::nullopt;
}

const char* ContainerLabel(OutputContainer container) noexcept {
  switch (container) {
    case OutputContainer::Aiff:
      return "AIFF";
    case OutputContainer::Au:
      return "AU";
    case OutputContainer::Raw:
      break;
  }
  return "raw";
}

const char* ContainerExtension(OutputContainer container) noexcept {
  switch (container) {
    case OutputContainer::Aiff:
      return ".aiff";
    case OutputContainer::Au:
      return ".au";
    case OutputContainer::Raw:
      break;
  }
  return ".raw";
}

std::string OutputPathIn(const std::string& folder, const std::string& input,
                         OutputContainer container) {
  std::string name = input.substr(NameStart(input));
  // Only the last extension goes: "take.1.wav" becomes "take.1" before the new one is added.
  const std::size_t dot = name.find_last_of('.');
  // A leading dot starts a hidden file's name, not an extension.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  std::string path = folder;
  // An empty folder gets no slash, which would turn a relative output into one in the root folder.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + ContainerExtension(container);
}

std::optional<REFERENCE_TIME> ParseSeconds(const std::string& text) {
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& part) {
    return std::all_of(part.begin(), part.end(),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
  };
  // A lone "." and an empty text are refused here, while "1." and ".5" pass. A second point or a
  // sign fails the digit check.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) {
    return std::nullopt;
  }
  // The largest count divided by kUnitsPerSecond is 922,337,203,685, so the loop accepts at most
  // 922,337,203,684 whole seconds, tested before each multiplication.
  constexpr REFERENCE_TIME kLargest = std::numeric_limits<REFERENCE_TIME>::max();
  REFERENCE_TIME seconds = 0;
  for (const char c : whole) {
    // Whole seconds stay below the largest count, so the fraction cannot overflow either.
    if (seconds > (kLargest / kUnitsPerSecond - 1 - (c - '0')) / 10) return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  REFERENCE_TIME units = 0;
  REFERENCE_TIME scale = kUnitsPerSecond / 10;
  // Each digit weighs a tenth of the one before, from 1,000,000 units down to 1. Digits past the
  // seventh are dropped, which rounds down: ".25" gives 2,000,000 + 500,000.
  for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
    units += (fraction[i] - '0') * scale;
  }
  return seconds * kUnitsPerSecond + units;
}

std::string SecondsText(REFERENCE_TIME time) {
  const REFERENCE_TIME milliseconds = time / 10'000;
  char text[48];
  std::snprintf(text, sizeof(text), "%lld.%03lld s", static_cast<long long>(milliseconds / 1000),
                static_cast<long long>(milliseconds % 1000));
  return text;
}
