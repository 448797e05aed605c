// Test files made by the tests themselves: a folder of their own, a RIFF/WAVE byte builder
// for exact layouts (odd-sized and unknown chunks, a data chunk that claims too much, the
// extensible format, broken files), files that libsndfile writes for encodings laid out by no
// one here (compressed, floating point, big-endian RIFX, AIFF), and readers for the outputs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/records.h"
#include "tests/support/media_types.h"  // PcmFormat, for the fmt chunks

// A fresh folder under the system's temporary folder, removed with everything in it.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<BYTE>& bytes);
std::vector<BYTE> ReadBytes(const std::string& path);

// Bytes that look like audio but repeat nowhere soon: a fixed pseudo-random sequence.
std::vector<BYTE> PatternBytes(std::size_t count, std::uint32_t seed = 1);

// One chunk: id, the size its header claims, the body; a pad byte follows an odd-sized body.
struct RiffChunk {
  std::string id;
  std::vector<BYTE> body;
  std::int64_t claimedSize = -1;  // -1: the body's size
  bool pad = true;
};

// "RIFF" <size> "WAVE" and the chunks (or other magic words, to make files that are not).
std::vector<BYTE> RiffFile(const std::vector<RiffChunk>& chunks, const char* riff = "RIFF",
                           const char* form = "WAVE");

// The body of a fmt chunk: the 16-byte PCM part, then cbSize and `extra` unless the tag is PCM.
std::vector<BYTE> FormatChunkBody(const WAVEFORMATEX& format, const std::vector<BYTE>& extra = {});
// WAVE_FORMAT_EXTENSIBLE over `format`'s fields, with valid bits, channel mask and a subformat
// (the PCM or the IEEE float subtype).
std::vector<BYTE> ExtensibleChunkBody(const WAVEFORMATEX& format, WORD validBits, bool floating);

// fmt then data.
std::vector<BYTE> PlainWav(const WAVEFORMATEX& format, const std::vector<BYTE>& data);

// The body of a LIST chunk of form INFO holding these (id, text) tags, each text ended by a zero.
std::vector<BYTE> InfoListBody(const std::vector<std::pair<std::string, std::string>>& tags);

// A WAV file of `dataBytes` of silence that takes almost no disk space: its header (RIFF with
// the sizes as a 32-bit header states them, wrapped past 4 GiB; or RF64 with a ds64 chunk),
// then a hole to the end of the data (ftruncate).
void SparseRiffWav(const std::string& path, const WAVEFORMATEX& format, std::uint64_t dataBytes);
void SparseRf64Wav(const std::string& path, const WAVEFORMATEX& format, std::uint64_t dataBytes);

// A file of `frames` frames of silence-free audio that libsndfile writes in `soundFormat`
// (SF_FORMAT_* container, encoding and byte order).
void WriteWithLibsndfile(const std::string& path, int soundFormat, int channels, int rate,
                         int frames);

// What libsndfile reads back from a file.
struct SoundFileFacts {
  bool opened = false;
  int format = 0;
  int channels = 0;
  int rate = 0;
  std::int64_t frames = 0;
  std::vector<int> samples;  // every sample as a 32-bit integer, frame after frame
};
SoundFileFacts ReadWithLibsndfile(const std::string& path);

// Fields of the containers' headers, read from a file's bytes.
std::uint32_t Big32(const std::vector<BYTE>& bytes, std::size_t at);
std::uint16_t Big16(const std::vector<BYTE>& bytes, std::size_t at);
std::string Text(const std::vector<BYTE>& bytes, std::size_t at, std::size_t count);
// An 80-bit extended number, as AIFF stores the sample rate.
double Extended(const std::vector<BYTE>& bytes, std::size_t at);
// Where a chunk's body starts in an AIFF file, and its size; 0 when there is none.
std::pair<std::size_t, std::uint32_t> AiffChunk(const std::vector<BYTE>& file, const char* id);
