// OutputFile: the file that the byte-stream writer produces, written under a temporary name in
// the target's folder ("<target>.<process id>-<serial>.part") and renamed over the target only
// when it is complete and on disk, so that a failed or abandoned output leaves nothing behind
// and never touches an existing target.
//
// Containers: raw (the bytes as they come), AIFF or AU around the bytes. For AIFF and AU,
// libsndfile writes the header (updated with the data length when the file is completed) and
// takes the bytes unchanged through its raw write, so they must already be in the container's
// byte order (big-endian, as the PCM wrapper delivers them). 8-bit PCM is unsigned in WAV and
// signed in AIFF and AU: those bytes are converted on the way. The container holds whole
// frames: bytes of an incomplete frame wait for the rest, and an incomplete last frame is left
// out. Raw output keeps every byte.
//
// libsndfile (1.2) counts the pad byte after sound data of odd length as data when it
// completes an AIFF file: in the SSND chunk's size and, for one-byte frames, in the COMM
// chunk's frame count. Commit sets both fields to the data written.
//
// Errors are reported with the platform's file codes (see ResultFromErrno); the first error of
// an output stays its result: the caller abandons the output.
//
// Not thread-safe: the writer filter uses it under its receive lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/records.h"
#include "platform/result_codes.h"

struct sf_private_tag;  // libsndfile's handle

enum class OutputContainer { Raw, Aiff, Au };

class OutputFile {
 public:
  OutputFile() noexcept = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where and how the following outputs are written. `format` describes the bytes (required
  // for AIFF and AU: PCM of 8, 16, 24 or 32 bits, consistent block alignment; optional for raw).
  // E_POINTER, E_INVALIDARG (a format the container cannot hold), E_OUTOFMEMORY, or
  // E_UNEXPECTED while an output is open.
  HRESULT Configure(const char* path, OutputContainer container,
                    const WAVEFORMATEX* format) noexcept;
  bool IsConfigured() const noexcept { return finalPath != nullptr; }

  // Starts an output: creates the temporary file (and the container's header). E_UNEXPECTED
  // when not configured or already open; the file errors of creating and writing.
  HRESULT Create() noexcept;
  // Appends bytes of the stream.
  HRESULT Write(const BYTE* data, std::size_t size) noexcept;
  // Completes the output: the container's header, the data on disk, the temporary file renamed
  // over the target. On failure the temporary file is removed.
  HRESULT Commit() noexcept;
  // Closes and removes the temporary file, if there is one; the target is not touched.
  void Abandon() noexcept;
  bool IsOpen() const noexcept { return fd >= 0; }
  // Stream bytes taken by the open output (raw or container payload).
  unsigned long long BytesTaken() const noexcept { return taken; }

 private:
  HRESULT OpenContainer() noexcept;
  HRESULT WriteWhole(const BYTE* data, std::size_t size) noexcept;
  HRESULT WriteRaw(const BYTE* data, std::size_t size) noexcept;
  HRESULT WriteFrames(const BYTE* data, std::size_t size) noexcept;
  HRESULT CorrectAiffLengths() noexcept;
  HRESULT LastError(HRESULT otherwise) const noexcept;
  void CloseFile() noexcept;

  // libsndfile's I/O over fd, which records the first errno.
  static std::int64_t Length(void* self) noexcept;
  static std::int64_t SeekTo(std::int64_t offset, int whence, void* self) noexcept;
  static std::int64_t ReadSome(void* buffer, std::int64_t count, void* self) noexcept;
  static std::int64_t WriteSome(const void* buffer, std::int64_t count, void* self) noexcept;
  static std::int64_t Tell(void* self) noexcept;

  // Settings, fixed while an output is open.
  std::unique_ptr<char[]> finalPath;
  std::unique_ptr<char[]> tempPath;  // room for the temporary name beside finalPath
  OutputContainer container = OutputContainer::Raw;
  WAVEFORMATEX format{};
  std::size_t frameBytes = 1;
  std::unique_ptr<BYTE[]> scratch;  // 8-bit conversion
  std::size_t scratchBytes = 0;     // a whole number of frames
  std::unique_ptr<BYTE[]> partial;  // an incomplete frame, frameBytes long
  std::size_t partialBytes = 0;

  // The open output.
  int fd = -1;
  sf_private_tag* sound = nullptr;  // owned; AIFF and AU only
  int firstErrno = 0;
  unsigned long long taken = 0;
  unsigned long long framesStored = 0;  // AIFF and AU only
};
