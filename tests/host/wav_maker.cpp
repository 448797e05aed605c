/*
 * Builds the bytes of WAV files in memory, puts them on disk and reads results back for checking.
 * Chunk bodies come from small functions, RiffFile wraps them in headers and WriteBytes saves the
 * result, while the sparse variants lay out their own headers and leave the samples as a hole. One
 * shared helper appends the little-endian fields; the big-endian readers serve AIFF files.
 * libsndfile acts as an independent writer and reader. Write failures are reported through gtest,
 * so call these functions from a running test.
 */
#include "tests/host/wav_maker.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Least significant byte first: 500 in 2 bytes becomes F4 01. Bits above the requested width are
// dropped, and `bytes` may be at most 8, the width of the value.
void PutLittle(std::vector<BYTE>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutText(std::vector<BYTE>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

}  // namespace

// An unset and an empty TMPDIR both fall back to /tmp. A gtest ASSERT returns from its function
// and cannot be used in a constructor, hence ADD_FAILURE.
TestFolder::TestFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-host-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) ADD_FAILURE() << "cannot make a test folder from " << pattern;
  path_ = name.data();
}

TestFolder::~TestFolder() {
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TestFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // The directory iterator gives no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<BYTE> PatternBytes(std::size_t count, std::uint32_t seed) {
  std::vector<BYTE> bytes(count);
  // Seed 0 starts from state 1, because a xorshift state of zero would stay zero. The count plays
  // no part, so a shorter result is a prefix of a longer one with the same seed.
  std::uint32_t state = seed * 2654435761u + 1;
  for (BYTE& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<BYTE>(state >> 11);
  }
  return bytes;
}

// The body is built first because the outer size covers the form word and every chunk: a 16-byte
// fmt and 40 data bytes give 4 + 24 + 48 = 76. It counts real bytes, whatever a chunk claims.
std::vector<BYTE> RiffFile(const std::vector<RiffChunk>& chunks, const char* riff,
                           const char* form) {
  std::vector<BYTE> body;
  PutText(body, form);
  for (const RiffChunk& chunk : chunks) {
    PutText(body, chunk.id.c_str());
    const std::uint64_t claimed =
        chunk.claimedSize >= 0 ? static_cast<std::uint64_t>(chunk.claimedSize) : chunk.body.size();
    PutLittle(body, claimed, 4);
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    // The pad depends on the real size and is not counted in the claimed one: a 17-byte body says
    // 17 and takes 18.
    if (chunk.pad && chunk.body.size() % 2 == 1) body.push_back(0);
  }
  std::vector<BYTE> file;
  PutText(file, riff);
  PutLittle(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// cbSize comes from the length of `extra`, not from format.cbSize; with the PCM tag `extra` is
// ignored.
std::vector<BYTE> FormatChunkBody(const WAVEFORMATEX& format, const std::vector<BYTE>& extra) {
  std::vector<BYTE> body;
  PutLittle(body, format.wFormatTag, 2);
  PutLittle(body, format.nChannels, 2);
  PutLittle(body, format.nSamplesPerSec, 4);
  PutLittle(body, format.nAvgBytesPerSec, 4);
  PutLittle(body, format.nBlockAlign, 2);
  PutLittle(body, format.wBitsPerSample, 2);
  if (format.wFormatTag != WAVE_FORMAT_PCM) {
    PutLittle(body, extra.size(), 2);
    body.insert(body.end(), extra.begin(), extra.end());
  }
  return body;
}

// Changing the tag makes FormatChunkBody append the extension: 2 + 4 + 16 = 22 bytes, for a body
// of 16 + 2 + 22 = 40.
std::vector<BYTE> ExtensibleChunkBody(const WAVEFORMATEX& format, WORD validBits, bool floating) {
  WAVEFORMATEX extensible = format;
  extensible.wFormatTag = 0xFFFE;
  std::vector<BYTE> extra;
  PutLittle(extra, validBits, 2);
  // The lowest nChannels bits are set: 2 channels give 3, 6 give 0x3F. The shift needs fewer than
  // 32 channels.
  PutLittle(extra, (1u << format.nChannels) - 1, 4);  // one speaker per channel
  // The subformat: the PCM or IEEE float tag in the audio subtype's pattern.
  PutLittle(extra, floating ? 3 : 1, 4);
  PutLittle(extra, 0x0000, 2);
  PutLittle(extra, 0x0010, 2);
  for (BYTE b : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) extra.push_back(b);
  return FormatChunkBody(extensible, extra);
}

std::vector<BYTE> PlainWav(const WAVEFORMATEX& format, const std::vector<BYTE>& data) {
  return RiffFile({{"fmt ", FormatChunkBody(format)}, {"data", data}});
}

// The size counts the closing zero but not the pad: "abc" says 4 and needs no pad, "ab" says 3 and
// gets one.
std::vector<BYTE> InfoListBody(const std::vector<std::pair<std::string, std::string>>& tags) {
  std::vector<BYTE> body;
  PutText(body, "INFO");
  for (const auto& [id, text] : tags) {
    PutText(body, id.c_str());
    PutLittle(body, text.size() + 1, 4);
    PutText(body, text.c_str());
    body.push_back(0);
    if ((text.size() + 1) % 2) body.push_back(0);
  }
  return body;
}

// The 36 is "WAVE" (4), the fmt chunk (24) and the data header (8). The fmt size is fixed at 16,
// so the format must carry the PCM tag. With 4 GiB + 100 data bytes the two sizes wrap to 136 and
// 100.
void SparseRiffWav(const std::string& path, const WAVEFORMATEX& format, std::uint64_t dataBytes) {
  std::vector<BYTE> header;
  PutText(header, "RIFF");
  PutLittle(header, (36 + dataBytes) & 0xFFFFFFFF, 4);
  PutText(header, "WAVE");
  PutText(header, "fmt ");
  PutLittle(header, 16, 4);
  const std::vector<BYTE> body = FormatChunkBody(format);
  header.insert(header.end(), body.begin(), body.end());
  PutText(header, "data");
  PutLittle(header, dataBytes & 0xFFFFFFFF, 4);
  WriteBytes(path, header);
  // truncate lengthens the file written just before, and the added range reads as zeros.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
}

// The 32-bit sizes hold 0xFFFFFFFF, which sends a reader to the 64-bit ones in ds64, so that chunk
// comes first. Its 28 bytes are three 8-byte numbers and a 4-byte table length. The format must be
// PCM here too, with a nonzero block align.
void SparseRf64Wav(const std::string& path, const WAVEFORMATEX& format, std::uint64_t dataBytes) {
  std::vector<BYTE> header;
  PutText(header, "RF64");
  PutLittle(header, 0xFFFFFFFF, 4);
  PutText(header, "WAVE");
  PutText(header, "ds64");
  PutLittle(header, 28, 4);
  PutLittle(header, 4 + 36 + 24 + dataBytes, 8);    // the RIFF size
  PutLittle(header, dataBytes, 8);                  // the data's
  PutLittle(header, dataBytes / format.nBlockAlign, 8);  // frames
  PutLittle(header, 0, 4);                          // no table
  PutText(header, "fmt ");
  PutLittle(header, 16, 4);
  const std::vector<BYTE> body = FormatChunkBody(format);
  header.insert(header.end(), body.begin(), body.end());
  PutText(header, "data");
  PutLittle(header, 0xFFFFFFFF, 4);
  WriteBytes(path, header);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
}

void WriteWithLibsndfile(const std::string& path, int soundFormat, int channels, int rate,
                         int frames) {
  SF_INFO info{};
  info.format = soundFormat;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // The samples step through -10000 to 9999, starting -10000, -2081, and wrap by the remainder.
  std::vector<short> samples(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>((i * 7919) % 20000 - 10000);
  sf_writef_short(file, samples.data(), frames);
  sf_close(file);
}

SoundFileFacts ReadWithLibsndfile(const std::string& path) {
  SoundFileFacts facts;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return facts;
  facts.opened = true;
  facts.format = info.format;
  facts.channels = info.channels;
  facts.rate = info.samplerate;
  facts.frames = info.frames;
  facts.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t read = sf_readf_int(file, facts.samples.data(), info.frames);
  // Only the frames really read are kept, while facts.frames stays as the header states it, so the
  // two can differ for a short file.
  facts.samples.resize(static_cast<std::size_t>(read) * info.channels);
  sf_close(file);
  return facts;
}

// Each byte is widened to unsigned before shifting, because a byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller makes sure that four bytes exist at `at`.
std::uint32_t Big32(const std::vector<BYTE>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

std::uint16_t Big16(const std::vector<BYTE>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::string Text(const std::vector<BYTE>& bytes, std::size_t at, std::size_t count) {
  return std::string(bytes.begin() + at, bytes.begin() + at + count);
}

// The exponent is biased by 16383, and the mantissa is a 64-bit integer with its top bit worth
// one, hence the further 63. For 8000 the fields are 0x400B and 0xFA00000000000000: the exponent
// becomes -51 and the result 8000. The sign bit is masked off.
double Extended(const std::vector<BYTE>& bytes, std::size_t at) {
  const int exponent = (Big16(bytes, at) & 0x7FFF) - 16383 - 63;
  const std::uint64_t mantissa = std::uint64_t{Big32(bytes, at + 2)} << 32 | Big32(bytes, at + 6);
  return std::ldexp(static_cast<double>(mantissa), exponent);
}

// The walk starts after FORM, its size and the form type, 12 bytes in. An odd size is followed by
// a pad byte, so a chunk at 12 with size 18 leads to 38. A found body starts at 20 or later, so
// offset 0 can only mean not found.
std::pair<std::size_t, std::uint32_t> AiffChunk(const std::vector<BYTE>& file, const char* id) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = Big32(file, at + 4);
    if (Text(file, at, 4) == id) return {at + 8, size};
    at += 8 + size + (size & 1);
  }
  return {0, 0};
}
