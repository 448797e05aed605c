// WavFile: a RIFF/WAVE file of integer PCM, open for reading whole frames of its data chunk
// exactly as they are stored.
//
// libsndfile parses the container: unknown chunks and odd-sized chunks (with their pad byte)
// are skipped, WAVE_FORMAT_EXTENSIBLE with a PCM subformat reads like plain PCM, and a data
// chunk that claims more than the file holds is read as far as the file goes. This class
// decides what the source can offer (8-, 16-, 24- or 32-bit integer PCM at any rate and channel
// count) and describes it as a plain PCM WAVEFORMATEX.
//
// Not thread-safe: one thread at a time. The WAV source opens it while stopped and reads it
// only on its streaming thread.
#pragma once

#include "platform/records.h"
#include "platform/result_codes.h"

struct sf_private_tag;  // libsndfile's handle

class WavFile {
 public:
  WavFile() noexcept = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Opens `path`, closing the file open before. On failure nothing is open and Problem() says
  // why in a few words. Results, in the order they are checked:
  //   E_POINTER                         no path
  //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
  //   E_ACCESSDENIED (also for a folder), HRESULT_FROM_WIN32(ERROR_READ_FAULT)
  //                                     the file cannot be opened or read
  //   VFW_E_UNKNOWN_FILE_TYPE           not RIFF/WAVE: another container (also big-endian
  //                                     RIFX, RF64, Wave64) or none
  //   VFW_E_INVALID_FILE_FORMAT         RIFF/WAVE without a usable fmt or data chunk
  //   VFW_E_UNSUPPORTED_AUDIO           compressed or floating-point samples, or a format a
  //                                     WAVEFORMATEX cannot describe
  //   E_OUTOFMEMORY
  HRESULT Open(const char* path) noexcept;
  void Close() noexcept;
  bool IsOpen() const noexcept { return sound != nullptr; }

  // The audio as plain PCM (format tag 1, cbSize 0); all zero while nothing is open.
  const WAVEFORMATEX& Format() const noexcept { return format; }
  // Whole frames that the data chunk holds in the file.
  LONGLONG Frames() const noexcept { return frames; }
  // The bytes of those frames, which the source streams.
  LONGLONG ConvertibleBytes() const noexcept { return frames * format.nBlockAlign; }
  // What the data chunk's header claims.
  LONGLONG DeclaredDataBytes() const noexcept { return declaredBytes; }
  // The data chunk claims more than the file holds as whole frames: the end of the file is
  // missing, or the last frame is cut short. What is there can still be read.
  bool DataIncomplete() const noexcept { return declaredBytes > ConvertibleBytes(); }
  // Why the last Open failed; empty after a success.
  const char* Problem() const noexcept { return problem; }

  // The next Read starts at `frame` (0 to Frames()). HRESULT_FROM_WIN32(ERROR_READ_FAULT)
  // when the file cannot be positioned; E_UNEXPECTED when nothing is open.
  HRESULT Seek(LONGLONG frame) noexcept;
  // Reads up to `count` whole frames into `buffer` (count * nBlockAlign bytes), as stored.
  // *framesRead is fewer than count only at the end of the data; a failure to read gives
  // HRESULT_FROM_WIN32(ERROR_READ_FAULT).
  HRESULT Read(BYTE* buffer, LONG count, LONG* framesRead) noexcept;

 private:
  HRESULT Fail(HRESULT hr, const char* why, const char* detail = nullptr) noexcept;
  HRESULT Describe(int soundFormat, int channels, int rate) noexcept;

  sf_private_tag* sound = nullptr;  // owned
  WAVEFORMATEX format{};
  LONGLONG frames = 0;
  LONGLONG declaredBytes = 0;
  char problem[192] = {};
};
