#include "host/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/file_errors.h"

namespace {

const HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

constexpr std::uint32_t kRiffPlaceholder = 0xFFFFFFFF;
// The data size that sox (and others after it) write on a stream they cannot go back on: a
// little under 2 GiB, a claim the stream does not keep. Read as a placeholder on a stream.
constexpr std::uint32_t kStreamingWriterPlaceholder = 0x7FFFF000;
constexpr unsigned long long kFourGiB = 1ull << 32;
// A LIST/INFO chunk larger than this is skipped rather than read: no tag set is that long.
constexpr std::size_t kLargestTagList = 1 << 20;
// Wave64's chunk identifiers are GUIDs: the four letters of the RIFF name in lower case (its
// first field, little-endian), then a tail. "riff" is 66666972-912E-11CF-A5D6-28DB04C10000 and
// "list" 7473696C-912F-11CF-A5D6-28DB04C10000 (their tails differ in one byte); "wave", "fmt ",
// "data" and the other chunks share the tail of xxxxxxxx-ACF3-11D3-8CD1-00C04F8EDB8A.
constexpr BYTE kWave64RiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                      0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr BYTE kWave64ListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                      0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr BYTE kWave64ChunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                       0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// The chunks after a data chunk whose size wrapped that the check of a wrap walks at most: a
// file ends with a few (tags, cue points), never this many.
constexpr int kMostChunksAfterTheData = 64;
// The wraps of a data size that are tried at most: 16 TiB of audio in one RIFF file.
constexpr unsigned long long kMostWrapsTried = 4096;
// WAVE_FORMAT_EXTENSIBLE's subformat: the format tag, then the audio subtype's tail.
constexpr BYTE kSubformatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr WORD kExtensible = 0xFFFE;
constexpr WORD kFloat = 3;

std::uint16_t Little16(const BYTE* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Little32(const BYTE* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
unsigned long long Little64(const BYTE* p) noexcept {
  return Little32(p) | static_cast<unsigned long long>(Little32(p + 4)) << 32;
}

// A chunk's size with its padding: to an even size in RIFF, to a multiple of 8 in Wave64. A
// size near the top of the range stays there rather than wrap.
unsigned long long Padded(unsigned long long size, bool wave64) noexcept {
  const unsigned long long to = wave64 ? 8 : 2;
  if (size > ~0ull - to) return ~0ull;
  return (size + to - 1) / to * to;
}

// Four characters that can name a chunk: printable ASCII, as every registered id is.
bool LooksLikeAnId(const BYTE* id) noexcept {
  return std::all_of(id, id + 4, [](BYTE c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

// What the walk over the chunks has found so far.
struct WavFile::Header {
  bool wave64 = false;
  bool rf64 = false;
  bool haveFormat = false;
  bool haveData = false;
  bool haveSizes = false;  // RF64's ds64
  unsigned long long ds64Data = 0;
  std::uint32_t riffSize = 0;  // RIFF's own size field: the bytes after it, modulo 4 GiB
};

WavFile::~WavFile() { Close(); }

void WavFile::Close() noexcept {
  if (fd >= 0 && ownsDescriptor) close(fd);
  fd = -1;
  ownsDescriptor = false;
  stream = false;
  origin = 0;
  fileBytes = 0;
  at = 0;
  dataOffset = 0;
  format = WAVEFORMATEX{};
  sizeKnown = true;
  frames = 0;
  declaredBytes = 0;
  dataBytes = 0;
  position = 0;
  repair = Repair::kNone;
  container = "RIFF";
  tags.clear();
  reach[0] = '\0';
  note[0] = '\0';
}

// Returns hr unchanged so that callers can fail in a single return statement. The text is cut to
// fit the array; an empty detail is left out together with its parentheses.
HRESULT WavFile::Fail(HRESULT hr, const char* why, const char* detail) noexcept {
  Close();
  if (detail && *detail) {
    std::snprintf(problem, sizeof(problem), "%s (%s)", why, detail);
  } else {
    std::snprintf(problem, sizeof(problem), "%s", why);
  }
  return hr;
}

HRESULT WavFile::Open(const char* path, const WaitLimits& limits) noexcept {
  Close();
  problem[0] = '\0';
  if (!path) return Fail(E_POINTER, "no file name");

  if (std::strcmp(path, "-") == 0) {
    fd = STDIN_FILENO;
  } else {
    // Never blocks: a FIFO opens without a writer, and the first read waits for one.
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      return Fail(ResultFromErrno(error, kReadFault), "cannot open the file", std::strerror(error));
    }
    ownsDescriptor = true;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const bool folder = S_ISDIR(status.st_mode);
    const int error = errno;
    if (folder) return Fail(E_ACCESSDENIED, "a folder, not a file");
    return Fail(ResultFromErrno(error, kReadFault), "cannot read the file", std::strerror(error));
  }
  stream = !S_ISREG(status.st_mode);
  if (!stream && !ownsDescriptor) {
    // Standard input may have been read up to somewhere before this program got it.
    const off_t standing = lseek(fd, 0, SEEK_CUR);
    origin = standing > 0 ? static_cast<unsigned long long>(standing) : 0;
  }
  const unsigned long long length = stream ? 0 : static_cast<unsigned long long>(status.st_size);
  fileBytes = length > origin ? length - origin : 0;
  if (!stream && ownsDescriptor) {
    // Reads of a regular file go on as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  try {
    return ReadHeader(limits);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "out of memory");
  }
}

HRESULT WavFile::Take(BYTE* buffer, std::size_t count, std::size_t* got,
                      const WaitLimits& limits) noexcept {
  const HRESULT hr = ReadFully(fd, stream, buffer, count, got, limits);
  at += *got;
  return hr;
}

HRESULT WavFile::Skip(unsigned long long count, const WaitLimits& limits, bool* ended) noexcept {
  *ended = false;
  if (!stream) {
    // Compared without a sum that could wrap: a chunk may claim any size.
    if (at >= fileBytes || count > fileBytes - at) {
      *ended = true;
      at = fileBytes;
      return S_OK;
    }
    if (lseek(fd, static_cast<off_t>(origin + at + count), SEEK_SET) < 0) return kReadFault;
    at += count;
    return S_OK;
  }
  BYTE discard[16 * 1024];
  while (count > 0) {
    std::size_t got = 0;
    const HRESULT hr = Take(discard, std::min<unsigned long long>(count, sizeof(discard)), &got, limits);
    if (FAILED(hr)) return hr;
    if (got == 0) {
      *ended = true;
      return S_OK;
    }
    count -= got;
  }
  return S_OK;
}

HRESULT WavFile::ReadHeader(const WaitLimits& limits) noexcept {
  Header header;
  BYTE head[40];
  std::size_t got = 0;
  HRESULT hr = Take(head, 12, &got, limits);
  if (FAILED(hr)) return Fail(hr, hr == kReadFault ? "cannot read the file" : "no header came");
  if (got < 12) return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
  if (std::memcmp(head, "riff", 4) == 0) {
    hr = Take(head + 12, 28, &got, limits);
    if (FAILED(hr)) return Fail(hr, "cannot read the file");
    if (got < 28 || std::memcmp(head + 4, kWave64RiffTail, 12) != 0 ||
        std::memcmp(head + 24, "wave", 4) != 0 || std::memcmp(head + 28, kWave64ChunkTail, 12) != 0)
      return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
    header.wave64 = true;
    container = "Wave64";
  } else if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
             std::memcmp(head, "BW64", 4) == 0) {
    if (std::memcmp(head + 8, "WAVE", 4) != 0) return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
    header.rf64 = head[0] != 'R' || head[1] != 'I';
    if (header.rf64) container = "RF64";
    header.riffSize = Little32(head + 4);
  } else {
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
  }

  const std::size_t headerBytes = header.wave64 ? 24 : 8;
  unsigned long long declared = 0;
  for (;;) {
    BYTE chunk[24];
    const unsigned long long chunkAt = at;
    hr = Take(chunk, headerBytes, &got, limits);
    if (FAILED(hr)) return Fail(hr, hr == kReadFault ? "cannot read the file" : "the header did not come");
    if (got == 0) break;
    if (got < headerBytes) {
      char where[64];
      std::snprintf(where, sizeof(where), "at byte %llu", chunkAt);
      if (!header.haveData)
        return Fail(VFW_E_INVALID_FILE_FORMAT, "the file ends inside a chunk header", where);
      std::snprintf(note, sizeof(note), "the file ends inside a chunk header %s, after the data",
                    where);
      break;
    }
    char id[5] = {};
    std::memcpy(id, chunk, 4);
    // After the data, what does not look like a chunk ends the look for tags.
    if (header.haveData && !LooksLikeAnId(chunk)) break;
    unsigned long long size = 0;
    if (header.wave64) {
      if (std::memcmp(id, "list", 4) == 0 && std::memcmp(chunk + 4, kWave64ListTail, 12) == 0) {
        std::memcpy(id, "LIST", 4);  // its body is RIFF's: INFO and RIFF-style tag chunks
      } else if (std::memcmp(chunk + 4, kWave64ChunkTail, 12) != 0) {
        id[0] = '\0';  // none of ours
      }
      size = Little64(chunk + 16);
      if (size < 24)
        return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file",
                    "a Wave64 chunk smaller than its header");
      size -= 24;
    } else {
      size = Little32(chunk + 4);
    }
    const unsigned long long padded = Padded(size, header.wave64);
    bool ended = false;

    if (std::memcmp(id, "ds64", 4) == 0 && header.rf64 && !header.wave64) {
      BYTE body[28];
      const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(size, sizeof(body)));
      hr = Take(body, want, &got, limits);
      if (FAILED(hr)) return Fail(hr, "cannot read the file");
      if (got < 16)
        return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", "a ds64 chunk cut short");
      header.haveSizes = true;
      header.ds64Data = Little64(body + 8);
      hr = Skip(padded - got, limits, &ended);
    } else if (std::memcmp(id, "fmt ", 4) == 0) {
      if (header.haveFormat) {
        hr = Skip(padded, limits, &ended);
      } else {
        BYTE body[40] = {};
        const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(size, sizeof(body)));
        hr = Take(body, want, &got, limits);
        if (FAILED(hr)) return Fail(hr, "cannot read the file");
        hr = ReadFormat(body, got);
        if (FAILED(hr)) return hr;
        header.haveFormat = true;
        hr = Skip(padded - got, limits, &ended);
      }
    } else if (std::memcmp(id, "LIST", 4) == 0 && size >= 4 && size <= kLargestTagList) {
      BYTE* body = new (std::nothrow) BYTE[static_cast<std::size_t>(size)];
      if (!body) return Fail(E_OUTOFMEMORY, "out of memory");
      hr = Take(body, static_cast<std::size_t>(size), &got, limits);
      if (SUCCEEDED(hr) && got == size && std::memcmp(body, "INFO", 4) == 0)
        hr = ReadTags(body + 4, got - 4);
      delete[] body;
      if (FAILED(hr)) return Fail(hr, hr == E_OUTOFMEMORY ? "out of memory" : "cannot read the file");
      if (got == size) hr = Skip(padded - size, limits, &ended);
    } else if (std::memcmp(id, "data", 4) == 0 && !header.haveData) {
      if (!header.haveFormat)
        return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", "no fmt chunk before the data");
      bool placeholder = !header.wave64 && (size == kRiffPlaceholder ||
                                            (stream && size == kStreamingWriterPlaceholder));
      if (header.rf64 && size == kRiffPlaceholder) {
        if (!header.haveSizes)
          return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", "RF64 without a ds64 chunk");
        // A writer that cannot go back to the header leaves the ds64 sizes at 0: the size is
        // not known, as with RIFF's placeholder, and the data chunk's 0xFFFFFFFF says so.
        placeholder = header.ds64Data == 0;
        if (!placeholder) size = header.ds64Data;
      }
      header.haveData = true;
      dataOffset = at;
      declared = size;
      SettleSizes(declared, placeholder, header);
      // A stream stops at its data; a file goes on to the tags after it, when it holds them.
      const unsigned long long dataPadded =
          Padded(static_cast<unsigned long long>(dataBytes), header.wave64);
      if (stream || dataPadded >= fileBytes - dataOffset) break;
      hr = Skip(dataPadded, limits, &ended);
    } else {
      hr = Skip(padded, limits, &ended);
    }
    if (FAILED(hr)) return Fail(hr, hr == kReadFault ? "cannot read the file" : "the header did not come");
    if (ended) break;
  }
  if (!header.haveFormat) return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", "no fmt chunk");
  if (!header.haveData) return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", "no data chunk");
  NoteLength(header);
  if (!stream && lseek(fd, static_cast<off_t>(origin + dataOffset), SEEK_SET) < 0)
    return Fail(kReadFault, "cannot read the file", std::strerror(errno));
  at = dataOffset;
  position = 0;
  return S_OK;
}

void WavFile::SettleSizes(unsigned long long declared, bool placeholder,
                          const Header& header) noexcept {
  declaredBytes = static_cast<LONGLONG>(std::min<unsigned long long>(declared, INT64_MAX));
  unsigned long long real = declared;
  if (stream) {
    sizeKnown = !placeholder;
    dataBytes = static_cast<LONGLONG>(std::min<unsigned long long>(real, INT64_MAX));
    frames = sizeKnown ? static_cast<LONGLONG>(std::min<unsigned long long>(
                             real / format.nBlockAlign, kUnknownFrames))
                       : kUnknownFrames;
    return;
  }
  const unsigned long long available = fileBytes > dataOffset ? fileBytes - dataOffset : 0;
  if (placeholder && available != declared) {
    repair = Repair::kPlaceholder;
    real = available;
    std::snprintf(reach, sizeof(reach), "to the end of the file");
  } else if (!placeholder && !header.wave64 && !header.rf64 && available > declared) {
    real = WrappedSize(declared, available, header);
  }
  dataBytes = static_cast<LONGLONG>(std::min<unsigned long long>(real, INT64_MAX));
  const unsigned long long present = std::min(real, available);
  frames = static_cast<LONGLONG>(present / format.nBlockAlign);
}

unsigned long long WavFile::WrappedSize(unsigned long long declared, unsigned long long available,
                                        const Header& header) noexcept {
  const unsigned long long wraps = std::min((available - declared) / kFourGiB, kMostWrapsTried);
  if (wraps == 0) return declared;
  // How often the RIFF size wrapped, when the file's length is that size plus a multiple of
  // 4 GiB (a pad byte after an odd size included): the data wrapped as often, unless some
  // other chunk is as large.
  unsigned long long riffWraps = 0;
  const unsigned long long riffEnd = header.riffSize + 8ull;
  if (header.riffSize != kRiffPlaceholder && fileBytes > riffEnd) {
    const unsigned long long beyond = fileBytes - riffEnd;
    if (beyond % kFourGiB == 0 || (beyond % kFourGiB == 1 && (header.riffSize & 1)))
      riffWraps = beyond / kFourGiB;
  }
  char follows[5] = {};
  const auto fits = [&](unsigned long long k) {
    const unsigned long long end = declared + k * kFourGiB;
    return end == available || Padded(end, false) == available ||
           WalkEndsAtTheEnd(dataOffset + Padded(end, false), follows);
  };
  unsigned long long found = 0;
  if (riffWraps >= 1 && riffWraps <= wraps && fits(riffWraps)) {
    found = riffWraps;
  } else {
    for (unsigned long long k = 1; k <= wraps && found == 0; ++k) {
      if (k != riffWraps && fits(k)) found = k;
    }
  }
  if (found == 0) return declared;
  const unsigned long long real = declared + found * kFourGiB;
  repair = Repair::kWrapped;
  if (follows[0] == '\0') {
    std::snprintf(reach, sizeof(reach), "to the end of the file");
  } else {
    std::snprintf(reach, sizeof(reach), "to byte %llu, where a %s chunk follows",
                  dataOffset + Padded(real, false), follows);
  }
  return real;
}

bool WavFile::WalkEndsAtTheEnd(unsigned long long from, char (&first)[5]) noexcept {
  first[0] = '\0';
  for (int chunks = 0; chunks < kMostChunksAfterTheData; ++chunks) {
    if (from == fileBytes) return chunks > 0;
    if (from > fileBytes || fileBytes - from < 8) return false;
    BYTE chunk[8];
    if (pread(fd, chunk, sizeof(chunk), static_cast<off_t>(origin + from)) !=
            static_cast<ssize_t>(sizeof(chunk)) ||
        !LooksLikeAnId(chunk))
      return false;
    if (chunks == 0) {
      std::memcpy(first, chunk, 4);
      first[4] = '\0';
    }
    const unsigned long long rest = fileBytes - from - 8;
    const unsigned long long size = Little32(chunk + 4);
    if (size == rest) return true;  // the last chunk, its pad byte left out
    if (Padded(size, false) > rest) return false;
    from += 8 + Padded(size, false);
  }
  return false;
}

void WavFile::NoteLength(const Header& header) noexcept {
  // A data chunk cut short, a repair and a cut chunk header are reported as what they are.
  if (stream || header.wave64 || header.rf64 || repair != Repair::kNone || note[0] != '\0' ||
      DataIncomplete() || header.riffSize == kRiffPlaceholder)
    return;
  const unsigned long long stated = header.riffSize + 8ull;
  if (fileBytes == stated || (fileBytes == stated + 1 && (header.riffSize & 1))) return;
  std::snprintf(note, sizeof(note),
                "the file holds %llu bytes, its RIFF header states %llu; the data chunk is "
                "taken at the %llu bytes it states",
                fileBytes, stated, static_cast<unsigned long long>(dataBytes));
}

HRESULT WavFile::ReadFormat(const BYTE* body, std::size_t bytes) noexcept {
  char detail[128];
  if (bytes < 16) {
    std::snprintf(detail, sizeof(detail), "its fmt chunk holds %zu bytes, 16 at least", bytes);
    return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", detail);
  }
  const WORD tag = Little16(body);
  const WORD channels = Little16(body + 2);
  const DWORD rate = Little32(body + 4);
  const WORD blockAlign = Little16(body + 12);
  const WORD bits = Little16(body + 14);
  WORD subtag = tag;
  WORD validBits = bits;
  if (tag == kExtensible) {
    if (bytes < 40 || Little16(body + 16) < 22)
      return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file",
                  "its WAVE_FORMAT_EXTENSIBLE fmt chunk is cut short");
    validBits = Little16(body + 18);
    subtag = std::memcmp(body + 28, kSubformatTail, 12) == 0 && Little16(body + 26) == 0
                 ? Little16(body + 24)
                 : 0;
  }
  if (subtag == kFloat) return Fail(VFW_E_UNSUPPORTED_AUDIO, "floating-point samples are not supported");
  if (subtag != WAVE_FORMAT_PCM) return Fail(VFW_E_UNSUPPORTED_AUDIO, "compressed audio is not supported");
  if (channels == 0)
    return Fail(VFW_E_INVALID_FILE_FORMAT, "its fmt chunk is wrong",
                "the channel count, nChannels, is 0");
  if (rate == 0)
    return Fail(VFW_E_INVALID_FILE_FORMAT, "its fmt chunk is wrong",
                "the sample rate, nSamplesPerSec, is 0");
  if (bits == 0)
    return Fail(VFW_E_INVALID_FILE_FORMAT, "its fmt chunk is wrong",
                "the bits per sample, wBitsPerSample, are 0");
  const unsigned slotBytes = (bits + 7u) / 8u;
  if (blockAlign != channels * slotBytes) {
    std::snprintf(detail, sizeof(detail),
                  "the block align, nBlockAlign, is %u, not %u channels of %u bytes = %u",
                  unsigned{blockAlign}, unsigned{channels}, slotBytes, channels * slotBytes);
    return Fail(VFW_E_INVALID_FILE_FORMAT, "its fmt chunk is wrong", detail);
  }
  if (validBits > bits) {
    std::snprintf(detail, sizeof(detail),
                  "the valid bits per sample, wValidBitsPerSample, are %u, more than the "
                  "%u bits of wBitsPerSample",
                  unsigned{validBits}, unsigned{bits});
    return Fail(VFW_E_INVALID_FILE_FORMAT, "its fmt chunk is wrong", detail);
  }
  const unsigned slotBits = slotBytes * 8;
  if (slotBits > 32) {
    std::snprintf(detail, sizeof(detail), "%u-bit samples are not supported", slotBits);
    return Fail(VFW_E_UNSUPPORTED_AUDIO, detail);
  }
  const unsigned long long bytesPerSecond = static_cast<unsigned long long>(blockAlign) * rate;
  if (bytesPerSecond > 0xFFFFFFFF)
    return Fail(VFW_E_UNSUPPORTED_AUDIO, "too many channels or too high a rate for PCM");
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
  format.nBlockAlign = blockAlign;
  format.wBitsPerSample = static_cast<WORD>(slotBits);
  format.cbSize = 0;
  return S_OK;
}

HRESULT WavFile::ReadTags(const BYTE* body, std::size_t bytes) noexcept {
  for (std::size_t at = 0; at + 8 <= bytes;) {
    const std::size_t size = Little32(body + at + 4);
    const std::size_t start = at + 8;
    if (size > bytes - start) break;
    if (const TagKind* kind = TagKindOfInfoId(reinterpret_cast<const char*>(body + at))) {
      // A string ends at its first zero (what a writer left after it in a fixed-size field
      // is not text); one without a zero is the whole sub-chunk.
      const void* zero = std::memchr(body + start, '\0', size);
      const std::size_t length =
          zero ? static_cast<std::size_t>(static_cast<const BYTE*>(zero) - (body + start)) : size;
      if (length > 0) {
        try {
          tags.push_back({kind, std::string(reinterpret_cast<const char*>(body + start), length)});
        } catch (const std::bad_alloc&) {
          return E_OUTOFMEMORY;
        }
      }
    }
    at = start + size + (size & 1);
  }
  return S_OK;
}

HRESULT WavFile::Seek(LONGLONG frame, const std::atomic<bool>* halt) noexcept {
  if (fd < 0) return E_UNEXPECTED;
  const LONGLONG target = frame * format.nBlockAlign;
  if (!stream) {
    if (lseek(fd,
              static_cast<off_t>(origin + dataOffset + static_cast<unsigned long long>(target)),
              SEEK_SET) < 0)
      return kReadFault;
    position = target;
    return S_OK;
  }
  if (target < position) return kCannotSeekBack;
  WaitLimits limits;
  limits.halt = halt;
  bool ended = false;
  const HRESULT hr = Skip(static_cast<unsigned long long>(target - position), limits, &ended);
  if (FAILED(hr)) return hr;
  if (ended) return kInputEndedEarly;
  position = target;
  return S_OK;
}

HRESULT WavFile::Read(BYTE* buffer, LONG count, LONG* framesRead,
                      const std::atomic<bool>* halt) noexcept {
  *framesRead = 0;
  if (fd < 0) return E_UNEXPECTED;
  if (count <= 0) return S_OK;
  const LONGLONG frameBytes = format.nBlockAlign;
  LONGLONG wanted = LONGLONG{count} * frameBytes;
  if (sizeKnown) wanted = std::min(wanted, ConvertibleBytes() - position);
  if (wanted <= 0) return S_OK;
  WaitLimits limits;
  limits.halt = halt;
  std::size_t got = 0;
  const HRESULT hr = Take(buffer, static_cast<std::size_t>(wanted), &got, limits);
  if (FAILED(hr)) return hr == E_ABORT ? hr : kReadFault;
  // At the end of a stream a part of a frame may have come: it is left out.
  position += static_cast<LONGLONG>(got);
  *framesRead = static_cast<LONG>(static_cast<LONGLONG>(got) / frameBytes);
  return S_OK;
}
