/*
 * Builds the header that precedes the sound data in an output file and picks the container from a
 * command-line word or a file extension. A header is made in two passes through one function: a
 * null buffer only measures, then a second call with the same facts fills a buffer of that length,
 * so both passes must advance alike. The size fields have their own functions, which the header
 * writers call last and which can run again on the finished header once the real amount of data is
 * known. Callers reach all of this through the rows of one constant table, and CanHold has to
 * accept a format before a header is written for it.
 */
#include "host/output_container.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

using Byte = unsigned char;

constexpr unsigned long long kNoLimit = ~0ull;

// Most significant byte first, whatever the machine's own order: 18 in 4 bytes becomes 00 00 00 12
// in hexadecimal. Bits above the given width are dropped silently, so the largestData limits must
// keep sizes within their fields.
void PutBig(Byte* out, unsigned long long value, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<Byte>(value >> (8 * (bytes - 1 - i)));
}

// `count` bytes at `at` (when writing) and the new position.
std::size_t Put(Byte* out, std::size_t at, const void* bytes, std::size_t count) noexcept {
  if (out) std::memcpy(out + at, bytes, count);
  return at + count;
}

std::size_t PutNumber(Byte* out, std::size_t at, unsigned long long value, int bytes) noexcept {
  if (out) PutBig(out + at, value, bytes);
  return at + static_cast<std::size_t>(bytes);
}

// A positive integer as the 80-bit extended number of AIFF's sample rate.
void PutExtended(Byte* out, unsigned long long value) noexcept {
  // The value is shifted until its top bit is set, as the format keeps that leading 1 explicitly,
  // and the exponent (bias 16383) makes up for the shifts. For 44100, 48 shifts give the exponent
  // 16383 + 63 - 48 = 16398 and a mantissa that starts AC 44. Zero would never reach a top bit, so
  // the loop stops on it and all ten bytes are zero.
  int shift = 0;
  while (value && !(value & (1ull << 63))) {
    value <<= 1;
    ++shift;
  }
  PutBig(out, value ? 16383 + 63 - shift : 0, 2);
  PutBig(out + 2, value, 8);
}

// --- Raw ------------------------------------------------------------------------------------

std::size_t NoHeader(const HeaderFacts&, Byte*) noexcept { return 0; }
void NoSizes(Byte*, std::size_t, const HeaderFacts&) noexcept {}
unsigned long long Unlimited(std::size_t) noexcept { return kNoLimit; }

// --- AIFF -----------------------------------------------------------------------------------
// FORM <size> AIFF, COMM (channels, frames, bits, rate), a text chunk for each tag, SSND
// (offset 0, block size 0) and the data, with a pad byte after data of odd length.

constexpr std::size_t kAiffFrameCountAt = 12 + 8 + 2;
constexpr std::size_t kSsndHeaderBytes = 16;

// A named kind stores "name=value", any other the value alone. A 4-letter name with a 6-byte value
// has the length 4 + 1 + 6 = 11.
std::size_t AiffTextChunk(Byte* out, std::size_t at, const SoundTag& tag) noexcept {
  const std::size_t prefix = tag.kind->named ? std::strlen(tag.kind->name) + 1 : 0;
  const std::size_t length = prefix + tag.value.size();
  at = Put(out, at, tag.kind->aiffChunk, 4);
  at = PutNumber(out, at, length, 4);
  if (prefix) {
    at = Put(out, at, tag.kind->name, prefix - 1);
    at = Put(out, at, "=", 1);
  }
  at = Put(out, at, tag.value.data(), tag.value.size());
  // The pad byte keeps the next chunk at an even offset; the stated length leaves it out.
  if (length % 2) at = Put(out, at, "", 1);
  return at;
}

// SSND's header comes last, so its size field is found by counting back from the end, and no tags
// are needed to restate the sizes. With a 54-byte header (no tags) and 101 bytes of 8-bit mono,
// FORM gets 54 - 8 + 101 + 1 = 148, COMM 101 frames and SSND 109.
void AiffSizes(Byte* header, std::size_t bytes, const HeaderFacts& facts) noexcept {
  const unsigned long long data = facts.dataBytes;
  PutBig(header + 4, bytes - 8 + data + (data & 1), 4);
  PutBig(header + kAiffFrameCountAt, data / facts.format->nBlockAlign, 4);
  PutBig(header + bytes - kSsndHeaderBytes + 4, 8 + data, 4);
}

std::size_t AiffHeader(const HeaderFacts& facts, Byte* out) noexcept {
  std::size_t at = Put(out, 0, "FORM\0\0\0\0AIFFCOMM", 16);
  at = PutNumber(out, at, 18, 4);
  at = PutNumber(out, at, facts.format->nChannels, 2);
  at = PutNumber(out, at, 0, 4);  // the frames, with the sizes
  at = PutNumber(out, at, facts.format->wBitsPerSample, 2);
  if (out) PutExtended(out + at, facts.format->nSamplesPerSec);
  // Outside the test for a buffer, so that the measuring pass counts these ten bytes too.
  at += 10;
  if (facts.tags) {
    for (const SoundTag& tag : *facts.tags) at = AiffTextChunk(out, at, tag);
  }
  at = Put(out, at, "SSND\0\0\0\0\0\0\0\0\0\0\0\0", kSsndHeaderBytes);
  // Only now is the header's full length known, which FORM's size and SSND's position depend on.
  if (out) AiffSizes(out, at, facts);
  return at;
}

// Rounding down to even leaves room for the pad byte. After a 54-byte header the limit is
// 4294967248, and FORM's size then comes to 4294967294.
unsigned long long AiffLargest(std::size_t headerBytes) noexcept {
  // FORM's size, the file less 8 bytes, is 32 bits; the data and its pad byte count in it.
  return (0xFFFFFFFFull + 8 - headerBytes) & ~1ull;
}

// --- AU -------------------------------------------------------------------------------------
// .snd, the data's offset and size (0xFFFFFFFF: unknown), the encoding (linear PCM: 2, 3, 4, 5
// for 8 to 32 bits), rate, channels, then the annotation: "name=value" lines, ended by a zero
// and padded with zeros to a multiple of 8 bytes, 8 at least (a header of 24 bytes alone makes
// readers complain).

constexpr unsigned long long kAuUnknownSize = 0xFFFFFFFF;

void AuSizes(Byte* header, std::size_t, const HeaderFacts& facts) noexcept {
  PutBig(header + 8, facts.sizeKnown ? facts.dataBytes : kAuUnknownSize, 4);
}

// Each tag is counted with a newline, but newlines are written only between tags, so the last
// one's byte is spare. One tag of 10 characters counts 11, which with the ending zero rounds up to
// 16, for a header of 40 bytes; without tags it is 32.
std::size_t AuHeader(const HeaderFacts& facts, Byte* out) noexcept {
  std::size_t annotation = 0;
  if (facts.tags) {
    for (const SoundTag& tag : *facts.tags)
      annotation += std::strlen(tag.kind->name) + 1 + tag.value.size() + 1;  // "name=value\n"
  }
  const std::size_t padded = std::max<std::size_t>((annotation + 1 + 7) / 8 * 8, 8);
  const std::size_t bytes = 24 + padded;
  if (!out) return bytes;
  // Supplies the annotation's ending zero and its padding, which nothing below writes.
  std::memset(out, 0, bytes);
  std::memcpy(out, ".snd", 4);
  PutBig(out + 4, bytes, 4);
  PutBig(out + 12, facts.format->wBitsPerSample / 8 + 1u, 4);
  PutBig(out + 16, facts.format->nSamplesPerSec, 4);
  PutBig(out + 20, facts.format->nChannels, 4);
  std::size_t at = 24;
  bool first = true;
  if (facts.tags) {
    for (const SoundTag& tag : *facts.tags) {
      if (!first) at = Put(out, at, "\n", 1);
      first = false;
      at = Put(out, at, tag.kind->name, std::strlen(tag.kind->name));
      at = Put(out, at, "=", 1);
      at = Put(out, at, tag.value.data(), tag.value.size());
    }
  }
  AuSizes(out, bytes, facts);
  return bytes;
}

// One below the mark for an unknown size, so a real size can never be read as that mark. The
// header's length does not matter, because AU states the data's size alone.
unsigned long long AuLargest(std::size_t) noexcept { return kAuUnknownSize - 1; }

// --- The table ------------------------------------------------------------------------------

const ContainerTraits kContainers[] = {
    {.container = OutputContainer::Raw,
     .word = "raw",
     .label = "raw",
     .extensions = {".raw", ".pcm", nullptr},
     .hasHeader = false,
     .signedEightBit = false,  // the bytes as WAV has them
     .statesUnknownSize = false,
     .padsOddData = false,
     .writeHeader = &NoHeader,
     .restateSizes = &NoSizes,
     .largestData = &Unlimited},
    {.container = OutputContainer::Aiff,
     .word = "aiff",
     .label = "AIFF",
     .extensions = {".aiff", ".aif", nullptr},
     .hasHeader = true,
     .signedEightBit = true,
     .statesUnknownSize = false,
     .padsOddData = true,
     .writeHeader = &AiffHeader,
     .restateSizes = &AiffSizes,
     .largestData = &AiffLargest},
    {.container = OutputContainer::Au,
     .word = "au",
     .label = "AU",
     .extensions = {".au", nullptr, nullptr},
     .hasHeader = true,
     .signedEightBit = true,
     .statesUnknownSize = true,
     .padsOddData = false,
     .writeHeader = &AuHeader,
     .restateSizes = &AuSizes,
     .largestData = &AuLargest},
};

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "a, b or c"
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

const ContainerTraits& TraitsOf(OutputContainer container) noexcept {
  for (const ContainerTraits& traits : kContainers) {
    if (traits.container == container) return traits;
  }
  return kContainers[0];
}

// Lower allocates, and an exception leaving a noexcept function would end the program; running out
// of memory therefore looks like an unknown word.
const ContainerTraits* ContainerFromWord(const std::string& word) noexcept {
  try {
    const std::string lower = Lower(word);
    for (const ContainerTraits& traits : kContainers) {
      if (lower == traits.word) return &traits;
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

const ContainerTraits* ContainerFromName(const std::string& path) noexcept {
  try {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // The dot must lie inside the last path component and not begin it: "/a.b/out" and ".au" have
    // no extension here, while "x.tar.AIFF" gives ".aiff".
    if (dot == std::string::npos || dot <= start) return nullptr;
    const std::string extension = Lower(path.substr(dot));
    for (const ContainerTraits& traits : kContainers) {
      for (const char* const* name = traits.extensions; *name; ++name) {
        if (extension == *name) return &traits;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

std::string ContainerWords() {
  std::vector<std::string> words;
  for (const ContainerTraits& traits : kContainers) words.push_back(traits.word);
  return Listed(words);
}

std::string ContainerExtensions() {
  std::vector<std::string> names;
  for (const ContainerTraits& traits : kContainers) {
    for (const char* const* name = traits.extensions; *name; ++name) names.push_back(*name);
  }
  return Listed(names);
}

bool CanHold(const ContainerTraits& traits, const WAVEFORMATEX* format) noexcept {
  if (!traits.hasHeader) return true;
  if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return false;
  const WORD bits = format->wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (format->nChannels == 0 || format->nSamplesPerSec == 0) return false;
  // The product is an int, so a large channel count cannot wrap into a match; 24-bit stereo needs
  // 6. The checks above make it nonzero, which AiffSizes relies on when it divides by it.
  return format->nBlockAlign == format->nChannels * (bits / 8);
}
