/*
 * Opens a WAV file through libsndfile, checks that its samples are plain integer PCM, and hands
 * them out as stored bytes. Open gets the descriptor itself, passes it to libsndfile and lets
 * Describe fill in the format and sizes; Seek and Read then work on the open handle. Each failure
 * on the way goes through Fail, which closes everything and records the reason, so the object is
 * either fully described or empty.
 */
#include "host/wav_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/file_errors.h"
#include "host/sound_file_lock.h"

namespace {

// Bits per sample of the integer PCM encodings the source streams, 0 for any other.
int PcmDepth(int encoding) noexcept {
  switch (encoding) {
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

const HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

}  // namespace

WavFile::~WavFile() { Close(); }

// Also resets the description, so Format and the sizes never speak of a file that is gone. The
// problem text stays, because Fail calls this just before writing it.
void WavFile::Close() noexcept {
  if (sound) sf_close(sound);
  sound = nullptr;
  format = WAVEFORMATEX{};
  frames = 0;
  declaredBytes = 0;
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

HRESULT WavFile::Open(const char* path) noexcept {
  // The previous file is given up before the new path is looked at, so even a null path leaves
  // nothing open.
  Close();
  problem[0] = '\0';
  if (!path) return Fail(E_POINTER, "no file name");

  // Opened here rather than by libsndfile, so that a missing or unreadable file is told apart
  // from one that is not a WAV file.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(ResultFromErrno(error, kReadFault), "cannot open the file", std::strerror(error));
  }
  struct stat status {};
  // Opening a folder for reading succeeds on Linux, so it has to be caught here. When fstat fails,
  // status is still all zero and does not look like a folder.
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const bool folder = S_ISDIR(status.st_mode);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    if (folder) return Fail(E_ACCESSDENIED, "a folder, not a file");
    return Fail(ResultFromErrno(error, kReadFault), "cannot read the file", std::strerror(error));
  }

  SF_INFO info{};
  SNDFILE* opened = nullptr;
  int error = SF_ERR_NO_ERROR;
  char why[128] = {};
  {
    // The failed open's error lives in the process until the next open anywhere.
    ScopedLock hold(&SoundFileOpenLock());
    // libsndfile owns the descriptor from here on, also when it fails.
    opened = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!opened) {
      error = sf_error(nullptr);
      // Copied while the lock is held, since another thread's open may replace the text
      // afterwards.
      std::snprintf(why, sizeof(why), "%s", sf_strerror(nullptr));
    }
  }
  if (!opened) {
    if (error == SF_ERR_UNRECOGNISED_FORMAT)
      return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
    if (error == SF_ERR_SYSTEM) return Fail(kReadFault, "cannot read the file", why);
    if (error == SF_ERR_UNSUPPORTED_ENCODING)
      return Fail(VFW_E_UNSUPPORTED_AUDIO, "unsupported sample encoding", why);
    return Fail(VFW_E_INVALID_FILE_FORMAT, "not a usable WAV file", why);
  }
  // Stored before Describe runs, so that a refusal there closes the handle through Fail.
  sound = opened;
  return Describe(info.format, info.channels, info.samplerate);
}

HRESULT WavFile::Describe(int soundFormat, int channels, int rate) noexcept {
  // libsndfile packs container, byte order and sample encoding into one integer; each mask picks
  // out one of them.
  const int container = soundFormat & SF_FORMAT_TYPEMASK;
  // RIFX keeps the samples big-endian, which plain PCM cannot say.
  if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) ||
      (soundFormat & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG) {
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a RIFF/WAVE file");
  }
  const int encoding = soundFormat & SF_FORMAT_SUBMASK;
  if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE)
    return Fail(VFW_E_UNSUPPORTED_AUDIO, "floating-point samples are not supported");
  const int bits = PcmDepth(encoding);
  if (bits == 0) return Fail(VFW_E_UNSUPPORTED_AUDIO, "compressed audio is not supported");
  if (channels < 1 || rate < 1) return Fail(VFW_E_INVALID_FILE_FORMAT, "no channels or no rate");

  // Computed in 64 bits so that the limits of the WORD and DWORD fields can be tested before
  // narrowing. Stereo at 24 bits gives 2 * 3 = 6 bytes per frame, and 288,000 bytes per second at
  // 48,000 Hz. With 32-bit samples, 16,384 channels make 65,536 bytes and are refused.
  const LONGLONG blockAlign = LONGLONG{channels} * (bits / 8);
  const LONGLONG bytesPerSecond = blockAlign * rate;
  if (blockAlign > 0xFFFF || bytesPerSecond > 0xFFFFFFFF)
    return Fail(VFW_E_UNSUPPORTED_AUDIO, "too many channels or too high a rate for PCM");

  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
  format.nBlockAlign = static_cast<WORD>(blockAlign);
  format.wBitsPerSample = static_cast<WORD>(bits);
  format.cbSize = 0;

  SF_INFO current{};
  sf_command(sound, SFC_GET_CURRENT_SF_INFO, &current, sizeof(current));
  frames = current.frames;
  // libsndfile counts the frames the file holds; the chunk's header tells what it claimed.
  declaredBytes = frames * format.nBlockAlign;
  // If the chunk cannot be found or measured, the size computed from the frames stands and
  // DataIncomplete is false. With 4-byte frames, a claim of 1000 bytes over 200 frames present
  // leaves 1000 against 800, so it is true.
  SF_CHUNK_INFO wanted{};
  std::memcpy(wanted.id, "data", 4);
  wanted.id_size = 4;
  if (SF_CHUNK_ITERATOR* data = sf_get_chunk_iterator(sound, &wanted)) {
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(data, &found) == SF_ERR_NO_ERROR) declaredBytes = found.datalen;
  }
  return S_OK;
}

HRESULT WavFile::Seek(LONGLONG frame) noexcept {
  if (!sound) return E_UNEXPECTED;
  // sf_seek returns the frame it reached, or -1, so anything but the requested frame counts as a
  // failure.
  return sf_seek(sound, frame, SEEK_SET) == frame ? S_OK : kReadFault;
}

HRESULT WavFile::Read(BYTE* buffer, LONG count, LONG* framesRead) noexcept {
  *framesRead = 0;
  if (!sound) return E_UNEXPECTED;
  if (count <= 0) return S_OK;
  // sf_read_raw counts bytes and wants whole frames: 4410 frames of 4 bytes are 17,640.
  const sf_count_t wanted = sf_count_t{count} * format.nBlockAlign;
  const sf_count_t got = sf_read_raw(sound, buffer, wanted);
  // A short count alone is the normal end of the data; it is a failure only when libsndfile also
  // reports an error. The frame count stays 0 then, even if some bytes reached the buffer.
  if (got < 0 || (got < wanted && sf_error(sound) != SF_ERR_NO_ERROR)) return kReadFault;
  *framesRead = static_cast<LONG>(got / format.nBlockAlign);
  return S_OK;
}
