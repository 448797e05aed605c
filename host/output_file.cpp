/*
 * Writes a stream of audio bytes to a temporary file beside the target and renames it over the
 * target only when everything has succeeded. Configure stores the settings, Create opens the
 * temporary file, Write appends, and then Commit completes the output or Abandon removes it; after
 * either, Create can start again with the same settings. Raw output goes straight to the
 * descriptor, while AIFF and AU go through libsndfile, which reaches the same descriptor through
 * the static callbacks at the end. Those callbacks can only return counts, so WriteSome keeps the
 * first errno in `firstErrno`, from which LastError makes the HRESULT.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/file_errors.h"
#include "host/sound_file_lock.h"

namespace {

const HRESULT kWriteFault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

// Room for ".<pid>-<serial>.part" after the target's name.
constexpr std::size_t kTemporarySuffix = 48;
// The 8-bit conversion goes through this much at a time.
constexpr std::size_t kScratchTarget = 64 * 1024;

// libsndfile's encoding for integer PCM of `bits`, signed as AIFF and AU store it; 0 for none.
int ContainerEncoding(WORD bits) noexcept {
  switch (bits) {
    case 8:
      return SF_FORMAT_PCM_S8;
    case 16:
      return SF_FORMAT_PCM_16;
    case 24:
      return SF_FORMAT_PCM_24;
    case 32:
      return SF_FORMAT_PCM_32;
    default:
      return 0;
  }
}

// What libsndfile is told; both containers in their own (big-endian) byte order.
SF_INFO ContainerInfo(OutputContainer container, const WAVEFORMATEX& format) noexcept {
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.nSamplesPerSec);
  info.channels = format.nChannels;
  info.format = (container == OutputContainer::Aiff ? SF_FORMAT_AIFF : SF_FORMAT_AU) |
                ContainerEncoding(format.wBitsPerSample) | SF_ENDIAN_FILE;
  return info;
}

bool ContainerCanHold(OutputContainer container, const WAVEFORMATEX& format) noexcept {
  // ContainerEncoding's 0 is no valid libsndfile encoding, so such depths are refused before
  // ContainerInfo builds a format from them.
  if (format.wFormatTag != WAVE_FORMAT_PCM || ContainerEncoding(format.wBitsPerSample) == 0)
    return false;
  // libsndfile holds the sample rate in an int, so a larger DWORD would turn negative in
  // ContainerInfo.
  if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nSamplesPerSec > INT_MAX)
    return false;
  // Frames must be packed without padding: 24-bit stereo has to have a block alignment of 2 * 3 =
  // 6.
  if (format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8)) return false;
  SF_INFO info = ContainerInfo(container, format);
  return sf_format_check(&info) != 0;
}

// Shared by all outputs of the process, so threads creating outputs for the same target still try
// different names.
std::atomic<unsigned> temporarySerial{0};

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

HRESULT OutputFile::Configure(const char* path, OutputContainer newContainer,
                              const WAVEFORMATEX* newFormat) noexcept {
  if (!path) return E_POINTER;
  // An open output still depends on the paths and buffers that would be replaced below.
  if (IsOpen()) return E_UNEXPECTED;
  if (newContainer != OutputContainer::Raw &&
      (!newFormat || !ContainerCanHold(newContainer, *newFormat))) {
    return E_INVALIDARG;
  }

  // Everything is allocated into locals first and moved into the members only at the end, so a
  // failure on the way leaves the earlier settings whole.
  const std::size_t length = std::strlen(path);
  std::unique_ptr<char[]> newFinal(new (std::nothrow) char[length + 1]);
  std::unique_ptr<char[]> newTemp(new (std::nothrow) char[length + kTemporarySuffix]);
  if (!newFinal || !newTemp) return E_OUTOFMEMORY;
  std::memcpy(newFinal.get(), path, length + 1);
  // An empty temporary name means that there is no temporary file to remove; Abandon relies on
  // this.
  newTemp[0] = '\0';

  const WAVEFORMATEX described = newFormat ? *newFormat : WAVEFORMATEX{};
  const std::size_t newFrameBytes =
      newContainer == OutputContainer::Raw ? 1 : std::size_t{described.nBlockAlign};
  std::unique_ptr<BYTE[]> newPartial(new (std::nothrow) BYTE[newFrameBytes]);
  if (!newPartial) return E_OUTOFMEMORY;
  std::unique_ptr<BYTE[]> newScratch;
  std::size_t newScratchBytes = 0;
  if (newContainer != OutputContainer::Raw && described.wBitsPerSample == 8) {
    // The buffer holds whole frames, because WriteFrames passes it to libsndfile in one call: with
    // 6 channels, 65,536 / 6 = 10,922 frames, or 65,532 bytes.
    newScratchBytes = std::max(kScratchTarget / newFrameBytes, std::size_t{1}) * newFrameBytes;
    newScratch.reset(new (std::nothrow) BYTE[newScratchBytes]);
    if (!newScratch) return E_OUTOFMEMORY;
  }

  finalPath = std::move(newFinal);
  tempPath = std::move(newTemp);
  container = newContainer;
  format = described;
  frameBytes = newFrameBytes;
  partial = std::move(newPartial);
  scratch = std::move(newScratch);
  scratchBytes = newScratchBytes;
  return S_OK;
}

HRESULT OutputFile::Create() noexcept {
  if (!IsConfigured() || IsOpen()) return E_UNEXPECTED;
  // This must equal the size Configure allocated for `tempPath`.
  const std::size_t capacity = std::strlen(finalPath.get()) + kTemporarySuffix;
  // A name of our own beside the target; one left by another output is never reused.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::snprintf(tempPath.get(), capacity, "%s.%ld-%u.part", finalPath.get(),
                  static_cast<long>(getpid()), temporarySerial.fetch_add(1));
    // O_EXCL makes open fail with EEXIST instead of taking over an existing file. The descriptor
    // is readable too, because CorrectAiffLengths reads the chunk headers back.
    fd = open(tempPath.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EEXIST) continue;
    // The file was not created, so the name is cleared; otherwise Abandon would try to unlink a
    // path this output does not own.
    tempPath[0] = '\0';
    // A missing folder is what ENOENT means when a file is created.
    if (error == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return ResultFromErrno(error, kWriteFault);
  }
  if (fd < 0) {
    tempPath[0] = '\0';
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  }
  // The counters are reset before OpenContainer, since libsndfile may already write through the
  // callbacks while it opens, and an error recorded then must be kept.
  firstErrno = 0;
  taken = 0;
  framesStored = 0;
  partialBytes = 0;
  if (container == OutputContainer::Raw) return S_OK;
  const HRESULT hr = OpenContainer();
  // The temporary file exists by now, so a container that fails to open has to take it away again.
  if (FAILED(hr)) Abandon();
  return hr;
}

HRESULT OutputFile::OpenContainer() noexcept {
  // The entries follow the member order of SF_VIRTUAL_IO: length, seek, read, write, tell. The
  // table holds no state of one output; `this` reaches the callbacks as the user data.
  static SF_VIRTUAL_IO io = {&Length, &SeekTo, &ReadSome, &WriteSome, &Tell};
  SF_INFO info = ContainerInfo(container, format);
  {
    // Every open writes libsndfile's process-wide error, which a failing open on another
    // thread may be about to read.
    ScopedLock hold(&SoundFileOpenLock());
    sound = sf_open_virtual(&io, SFM_WRITE, &info, this);
  }
  if (!sound) return LastError(kWriteFault);
  return S_OK;
}

HRESULT OutputFile::Write(const BYTE* data, std::size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  const HRESULT hr =
      container == OutputContainer::Raw ? WriteRaw(data, size) : WriteWhole(data, size);
  // `taken` counts the bytes accepted, including those that wait in `partial` for the rest of
  // their frame.
  if (SUCCEEDED(hr)) taken += size;
  return hr;
}

HRESULT OutputFile::WriteRaw(const BYTE* data, std::size_t size) noexcept {
  const std::int64_t written = WriteSome(data, static_cast<std::int64_t>(size), this);
  if (written == static_cast<std::int64_t>(size)) return S_OK;
  return LastError(kWriteFault);
}

HRESULT OutputFile::WriteWhole(const BYTE* data, std::size_t size) noexcept {
  // Samples may split a frame anywhere, and libsndfile takes only whole frames. With 6-byte
  // frames, 10 bytes store one frame and keep 4; the next 5 bytes give 2 to complete that frame
  // and leave 3 waiting.
  if (partialBytes > 0) {
    const std::size_t take = std::min(frameBytes - partialBytes, size);
    std::memcpy(partial.get() + partialBytes, data, take);
    partialBytes += take;
    data += take;
    size -= take;
    if (partialBytes < frameBytes) return S_OK;
    partialBytes = 0;
    const HRESULT hr = WriteFrames(partial.get(), frameBytes);
    if (FAILED(hr)) return hr;
  }
  const std::size_t whole = size - size % frameBytes;
  const HRESULT hr = WriteFrames(data, whole);
  if (FAILED(hr)) return hr;
  partialBytes = size - whole;
  std::memcpy(partial.get(), data + whole, partialBytes);
  return S_OK;
}

HRESULT OutputFile::WriteFrames(const BYTE* data, std::size_t size) noexcept {
  while (size > 0) {
    const BYTE* piece = data;
    std::size_t pieceBytes = size;
    // `scratch` exists only for 8-bit containers. The input is const, so the flipped samples need
    // a buffer of their own, filled piece by piece.
    if (scratch) {
      // Unsigned 8-bit samples become signed by flipping the top bit.
      pieceBytes = std::min(size, scratchBytes);
      for (std::size_t i = 0; i < pieceBytes; ++i) scratch[i] = data[i] ^ 0x80;
      piece = scratch.get();
    }
    // sf_write_raw stores the bytes as they are, without swapping, so samples wider than 8 bits
    // must arrive in the container's big-endian order.
    const sf_count_t written = sf_write_raw(sound, piece, static_cast<sf_count_t>(pieceBytes));
    if (written != static_cast<sf_count_t>(pieceBytes)) return LastError(kWriteFault);
    // Counted here rather than taken from the file's size, because CorrectAiffLengths needs the
    // count without any pad byte.
    framesStored += pieceBytes / frameBytes;
    data += pieceBytes;
    size -= pieceBytes;
  }
  return S_OK;
}

HRESULT OutputFile::Commit() noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (sound) {
    // Closing writes the final header: the data length, the frame count.
    const int closed = sf_close(sound);
    sound = nullptr;
    // `firstErrno` is checked as well, so a write that failed earlier stops the commit even if
    // closing reports no error.
    if (closed != SF_ERR_NO_ERROR || firstErrno != 0) hr = LastError(kWriteFault);
    // This comes after sf_close, which would overwrite the corrected fields, and before fsync, so
    // that the corrections reach the disk too.
    if (SUCCEEDED(hr) && container == OutputContainer::Aiff) hr = CorrectAiffLengths();
  }
  // The data is flushed before the rename, so that after a crash the target's name does not stand
  // for contents that were never stored.
  if (SUCCEEDED(hr) && fsync(fd) != 0) hr = ResultFromErrno(errno, kWriteFault);
  const int closing = fd;
  // The member is cleared first, so the descriptor is closed once, whatever close returns.
  fd = -1;
  if (close(closing) != 0 && SUCCEEDED(hr)) hr = ResultFromErrno(errno, kWriteFault);
  // rename replaces an existing target in one step. Being the last step, it leaves the old target
  // untouched when anything before it failed.
  if (SUCCEEDED(hr) && rename(tempPath.get(), finalPath.get()) != 0)
    hr = ResultFromErrno(errno, kWriteFault);
  if (FAILED(hr)) unlink(tempPath.get());
  tempPath[0] = '\0';
  return hr;
}

void OutputFile::Abandon() noexcept {
  // Safe to repeat, and before Configure: CloseFile skips what is not open. After Commit the name
  // is empty, so the finished file stays.
  CloseFile();
  if (tempPath && tempPath[0] != '\0') {
    unlink(tempPath.get());
    tempPath[0] = '\0';
  }
}

void OutputFile::CloseFile() noexcept {
  // sf_close may still write the header through WriteSome, so it must run before the descriptor is
  // closed.
  if (sound) sf_close(sound);
  sound = nullptr;
  if (fd >= 0) close(fd);
  fd = -1;
  partialBytes = 0;
}

HRESULT OutputFile::CorrectAiffLengths() noexcept {
  const unsigned long long dataBytes = framesStored * frameBytes;
  // Only an odd data length needs a pad byte. It takes an odd number of frames of odd size, such
  // as 3 frames of 8-bit mono.
  if (dataBytes % 2 == 0) return S_OK;
  const auto bigEndian = [](unsigned long long value, BYTE* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (24 - 8 * i));
  };
  const auto readBig = [](const BYTE* in) {
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
           in[3];
  };
  const std::int64_t fileBytes = Length(this);
  BYTE form[12];
  if (pread(fd, form, sizeof(form), 0) != static_cast<ssize_t>(sizeof(form)) ||
      std::memcmp(form, "FORM", 4) != 0 || std::memcmp(form + 8, "AIFF", 4) != 0) {
    return kWriteFault;
  }
  // The chunks libsndfile wrote, each padded to an even size.
  for (std::int64_t at = sizeof(form); at + 8 <= fileBytes;) {
    BYTE chunk[8];
    const ssize_t got = pread(fd, chunk, sizeof(chunk), at);
    if (got != static_cast<ssize_t>(sizeof(chunk)))
      return got < 0 ? ResultFromErrno(errno, kWriteFault) : kWriteFault;
    // The size read from the file also drives the step to the next chunk, so rewriting the field
    // does not change the walk.
    const std::uint32_t size = readBig(chunk + 4);
    BYTE field[4];
    off_t where = -1;
    if (std::memcmp(chunk, "COMM", 4) == 0) {
      bigEndian(framesStored, field);  // numSampleFrames follows numChannels
      where = at + 8 + 2;
    } else if (std::memcmp(chunk, "SSND", 4) == 0) {
      // For 3 data bytes the field becomes 8 + 3 = 11; the pad byte that follows is not part of a
      // chunk's size.
      bigEndian(8 + dataBytes, field);  // offset and blockSize, then the data
      where = at + 4;
    }
    if (where >= 0 &&
        pwrite(fd, field, sizeof(field), where) != static_cast<ssize_t>(sizeof(field))) {
      return ResultFromErrno(errno, kWriteFault);
    }
    // An odd size is followed by one pad byte: a chunk of size 11 takes 8 + 11 + 1 = 20 bytes.
    at += 8 + std::int64_t{size} + (size & 1);
  }
  return S_OK;
}

HRESULT OutputFile::LastError(HRESULT otherwise) const noexcept {
  return firstErrno != 0 ? ResultFromErrno(firstErrno, otherwise) : otherwise;
}

std::int64_t OutputFile::Length(void* self) noexcept {
  struct stat status {};
  if (fstat(static_cast<OutputFile*>(self)->fd, &status) != 0) return -1;
  return status.st_size;
}

std::int64_t OutputFile::SeekTo(std::int64_t offset, int whence, void* self) noexcept {
  return lseek(static_cast<OutputFile*>(self)->fd, static_cast<off_t>(offset), whence);
}

std::int64_t OutputFile::ReadSome(void* buffer, std::int64_t count, void* self) noexcept {
  auto* file = static_cast<OutputFile*>(self);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = read(file->fd, static_cast<BYTE*>(buffer) + done,
                             static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    // End of file and errors both end the loop, and the caller sees a count smaller than it asked
    // for.
    if (got <= 0) break;
    done += got;
  }
  return done;
}

std::int64_t OutputFile::WriteSome(const void* buffer, std::int64_t count, void* self) noexcept {
  auto* file = static_cast<OutputFile*>(self);
  std::int64_t done = 0;
  while (done < count) {
    // write may take only part of the data, so the loop goes on with the rest; a signal that
    // interrupts it is no failure.
    const ssize_t put = write(file->fd, static_cast<const BYTE*>(buffer) + done,
                              static_cast<std::size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // The first error is kept, since later ones may only follow from it. A write that takes
      // nothing sets no errno and is recorded as EIO.
      if (file->firstErrno == 0) file->firstErrno = put < 0 ? errno : EIO;
      break;
    }
    done += put;
  }
  return done;
}

std::int64_t OutputFile::Tell(void* self) noexcept {
  return lseek(static_cast<OutputFile*>(self)->fd, 0, SEEK_CUR);
}
