#include "host/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "host/file_errors.h"
#include "host/output_place.h"

namespace {

const HRESULT kWriteFault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

// Room for ".<pid>-<serial>.part" after the target's name.
constexpr std::size_t kTemporarySuffix = 48;
// The longest file name: what Linux's file systems allow.
constexpr std::size_t kLongestName = 255;
// The 8-bit conversion goes through this much at a time.
constexpr std::size_t kScratchTarget = 64 * 1024;
// How much written data the kernel is left to hold before it is told to write it out.
constexpr unsigned long long kWritebackStep = 8ull * 1024 * 1024;
// How often a FIFO without a reader is tried again.
constexpr auto kReaderRetry = std::chrono::milliseconds(20);

std::atomic<unsigned> temporarySerial{0};

// "<folder>/<name>.<pid>-<serial>.part", the name cut short (at a character's start) so that
// it stays a legal name.
void TemporaryName(const char* target, char* out, std::size_t room) noexcept {
  const char* slash = std::strrchr(target, '/');
  const std::size_t folderBytes = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
  char suffix[kTemporarySuffix];
  const int suffixBytes = std::snprintf(suffix, sizeof(suffix), ".%ld-%u.part",
                                        static_cast<long>(getpid()), temporarySerial.fetch_add(1));
  std::size_t nameBytes = std::strlen(target + folderBytes);
  const std::size_t fits = kLongestName - static_cast<std::size_t>(suffixBytes);
  if (nameBytes > fits) {
    nameBytes = fits;
    // A UTF-8 continuation byte does not start a character.
    while (nameBytes > 0 &&
           (static_cast<unsigned char>(target[folderBytes + nameBytes]) & 0xC0) == 0x80) {
      --nameBytes;
    }
  }
  std::snprintf(out, room, "%.*s%s", static_cast<int>(folderBytes + nameBytes), target, suffix);
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

HRESULT OutputFile::Configure(const OutputSettings& settings) noexcept {
  if (!settings.path) return E_POINTER;
  if (IsOpen()) return E_UNEXPECTED;
  const ContainerTraits& newTraits = TraitsOf(settings.container);
  if (!CanHold(newTraits, settings.format)) return E_INVALIDARG;

  const std::size_t length = std::strlen(settings.path);
  std::unique_ptr<char[]> newFinal(new (std::nothrow) char[length + 1]);
  if (!newFinal) return E_OUTOFMEMORY;
  std::memcpy(newFinal.get(), settings.path, length + 1);

  const WAVEFORMATEX described = settings.format ? *settings.format : WAVEFORMATEX{};
  HeaderFacts facts;
  facts.format = &described;
  facts.dataBytes = settings.dataBytes;
  facts.sizeKnown = settings.sizeKnown;
  facts.tags = settings.tags;
  const std::size_t newHeaderBytes = newTraits.hasHeader ? newTraits.writeHeader(facts, nullptr) : 0;
  std::unique_ptr<BYTE[]> newHeader;
  if (newHeaderBytes > 0) {
    newHeader.reset(new (std::nothrow) BYTE[newHeaderBytes]);
    if (!newHeader) return E_OUTOFMEMORY;
    newTraits.writeHeader(facts, newHeader.get());
  }

  const std::size_t newFrameBytes = newTraits.hasHeader ? std::size_t{described.nBlockAlign} : 1;
  std::unique_ptr<BYTE[]> newPartial(new (std::nothrow) BYTE[newFrameBytes]);
  if (!newPartial) return E_OUTOFMEMORY;
  // Kept from one configuration to the next.
  std::unique_ptr<BYTE[]> newHeld;
  if (!held) {
    newHeld.reset(new (std::nothrow) BYTE[kBlockBytes]);
    if (!newHeld) return E_OUTOFMEMORY;
  }
  std::unique_ptr<BYTE[]> newScratch;
  std::size_t newScratchBytes = 0;
  if (newTraits.signedEightBit && described.wBitsPerSample == 8) {
    newScratchBytes = std::max(kScratchTarget / newFrameBytes, std::size_t{1}) * newFrameBytes;
    newScratch.reset(new (std::nothrow) BYTE[newScratchBytes]);
    if (!newScratch) return E_OUTOFMEMORY;
  }

  finalPath = std::move(newFinal);
  traits = &newTraits;
  format = described;
  noClobber = settings.noClobber;
  announcedBytes = settings.dataBytes;
  sizeKnown = settings.sizeKnown;
  limits = settings.limits;
  limits.halt = &halted;
  header = std::move(newHeader);
  headerBytes = newHeaderBytes;
  largestData = newTraits.largestData(newHeaderBytes);
  frameBytes = newFrameBytes;
  partial = std::move(newPartial);
  if (newHeld) held = std::move(newHeld);
  scratch = std::move(newScratch);
  scratchBytes = newScratchBytes;
  return S_OK;
}

HRESULT OutputFile::Create() noexcept {
  if (!IsConfigured() || IsOpen()) return E_UNEXPECTED;
  halted = false;
  firstErrno = 0;
  taken = 0;
  dataWritten = 0;
  partialBytes = 0;
  heldBytes = 0;
  fileBytes = 0;
  writtenOut = 0;
  inBlocks = false;
  replacing = false;
  straight = false;

  OutputPlace place;
  HRESULT hr = S_OK;
  try {
    hr = FindOutputPlace(finalPath.get(), &place);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  if (place.kind == OutputKind::kFolder) return E_ACCESSDENIED;
  if (noClobber && place.kind != OutputKind::kNewFile && !place.standardOutput)
    return kOutputExists;
  if (traits->hasHeader && sizeKnown && announcedBytes > largestData) return kContainerFull;

  if (place.kind == OutputKind::kStraight) {
    if (traits->hasHeader && !sizeKnown && !traits->statesUnknownSize) return E_INVALIDARG;
    straight = true;
    if (place.standardOutput) {
      fd = STDOUT_FILENO;
      ownsDescriptor = false;
      waits = true;
    } else {
      hr = OpenStraight(finalPath.get(), S_ISSOCK(place.existing.st_mode));
      if (FAILED(hr)) return hr;
    }
  } else {
    // The temporary file goes beside the file the links lead to, and replaces that one.
    const std::size_t room = place.file.size() + kTemporarySuffix;
    targetPath.reset(new (std::nothrow) char[room]);
    tempPath.reset(new (std::nothrow) char[room]);
    if (!targetPath || !tempPath) return E_OUTOFMEMORY;
    std::memcpy(targetPath.get(), place.file.c_str(), place.file.size() + 1);
    tempPath[0] = '\0';
    pathRoom = room;
    replacing = place.kind == OutputKind::kReplacedFile;
    keptMode = place.existing.st_mode & 07777;
    keptOwner = place.existing.st_uid;
    keptGroup = place.existing.st_gid;
    hr = OpenTemporary(replacing ? keptMode & 0777 : 0666);
    if (FAILED(hr)) return hr;
  }
  if (headerBytes > 0) {
    hr = WriteBytes(header.get(), headerBytes);
    if (FAILED(hr)) {
      Abandon();
      return hr;
    }
  }
  return S_OK;
}

HRESULT OutputFile::OpenTemporary(unsigned mode) noexcept {
  // A name of our own beside the target; one left by another output is never reused.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    TemporaryName(targetPath.get(), tempPath.get(), pathRoom);
    fd = open(tempPath.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EEXIST) continue;
    tempPath[0] = '\0';
    // A missing folder is what ENOENT means when a file is created.
    if (error == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return ResultFromErrno(error, kWriteFault);
  }
  if (fd < 0) {
    tempPath[0] = '\0';
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  }
  ownsDescriptor = true;
  waits = false;
  inBlocks = true;
  return S_OK;
}

HRESULT OutputFile::OpenStraight(const char* path, bool socket) noexcept {
  if (socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path))
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::strcpy(address.sun_path, path);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ResultFromErrno(errno, kWriteFault);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const int error = errno;
      close(fd);
      fd = -1;
      return ResultFromErrno(error, kWriteFault);
    }
    ownsDescriptor = true;
    waits = true;
    return S_OK;
  }
  for (;;) {
    // Never blocks: a FIFO without a reader answers ENXIO, and is tried again.
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) break;
    const int error = errno;
    if (error != ENXIO) return ResultFromErrno(error, kWriteFault);
    const HRESULT allowed = limits.Check();
    if (allowed != S_OK) return allowed;
    std::this_thread::sleep_for(kReaderRetry);
  }
  ownsDescriptor = true;
  waits = true;
  return S_OK;
}

HRESULT OutputFile::Write(const BYTE* data, std::size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  const HRESULT hr = traits->hasHeader ? WriteWhole(data, size) : WriteBytes(data, size);
  if (SUCCEEDED(hr)) taken += size;
  return hr;
}

HRESULT OutputFile::WriteBytes(const BYTE* data, std::size_t size) noexcept {
  if (inBlocks) return WriteBlocks(data, size);
  int error = 0;
  const HRESULT hr = WriteFully(fd, waits, data, size, limits, &error);
  if (error != 0 && firstErrno == 0) firstErrno = error;
  return hr;
}

HRESULT OutputFile::WriteBlocks(const BYTE* data, std::size_t size) noexcept {
  // The held bytes start on a boundary (the file's start, or where the last write ended).
  const unsigned long long end = fileBytes + size;
  const unsigned long long boundary = end - end % kBlockBytes;
  if (boundary <= fileBytes - heldBytes) {
    // Short of the next boundary: held, as the block's start.
    std::memcpy(held.get() + heldBytes, data, size);
    heldBytes += size;
    fileBytes = end;
    return S_OK;
  }
  const std::size_t now = static_cast<std::size_t>(boundary - (fileBytes - heldBytes)) - heldBytes;
  iovec pieces[2] = {{held.get(), heldBytes}, {const_cast<BYTE*>(data), now}};
  const unsigned long long at = fileBytes - heldBytes;
  const HRESULT hr = heldBytes > 0 ? WriteVector(at, pieces, 2) : WriteVector(at, pieces + 1, 1);
  if (FAILED(hr)) return hr;
  heldBytes = size - now;
  std::memcpy(held.get(), data + now, heldBytes);
  fileBytes = end;
  if (boundary - writtenOut >= kWritebackStep) {
    // Only started: the flush before the rename waits for it. A failure shows there too.
    sync_file_range(fd, static_cast<off_t>(writtenOut), static_cast<off_t>(boundary - writtenOut),
                    SYNC_FILE_RANGE_WRITE);
    writtenOut = boundary;
  }
  return S_OK;
}

HRESULT OutputFile::WriteHeld() noexcept {
  if (heldBytes == 0) return S_OK;
  iovec piece{held.get(), heldBytes};
  const HRESULT hr = WriteVector(fileBytes - heldBytes, &piece, 1);
  if (SUCCEEDED(hr)) heldBytes = 0;
  return hr;
}

HRESULT OutputFile::WriteVector(unsigned long long offset, iovec* pieces, int count) noexcept {
  while (count > 0) {
    if (writeProbe) {
      std::size_t bytes = 0;
      for (int i = 0; i < count; ++i) bytes += pieces[i].iov_len;
      writeProbe(offset, bytes);
    }
    const ssize_t n = writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      if (firstErrno == 0) firstErrno = error;
      return ResultFromErrno(error, kWriteFault);
    }
    // A short write (a limit or a full disk reached) goes on with what is left; the next
    // attempt says why it cannot.
    offset += static_cast<unsigned long long>(n);
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<BYTE*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return S_OK;
}

HRESULT OutputFile::WriteWhole(const BYTE* data, std::size_t size) noexcept {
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
  if (size > largestData - dataWritten) return kContainerFull;
  while (size > 0) {
    const BYTE* piece = data;
    std::size_t pieceBytes = size;
    if (scratch) {
      // Unsigned 8-bit samples become signed by flipping the top bit.
      pieceBytes = std::min(size, scratchBytes);
      for (std::size_t i = 0; i < pieceBytes; ++i) scratch[i] = data[i] ^ 0x80;
      piece = scratch.get();
    }
    const HRESULT hr = WriteBytes(piece, pieceBytes);
    if (FAILED(hr)) return hr;
    dataWritten += pieceBytes;
    data += pieceBytes;
    size -= pieceBytes;
  }
  return S_OK;
}

HRESULT OutputFile::FinishHeader() noexcept {
  if (traits->padsOddData && dataWritten % 2 == 1) {
    const BYTE pad = 0;
    const HRESULT hr = WriteBytes(&pad, 1);
    if (FAILED(hr)) return hr;
  }
  if (straight) {
    // Announced and final: a reader takes the header at its word.
    if (sizeKnown && dataWritten != announcedBytes) return kHeaderPromiseBroken;
    return S_OK;
  }
  // The header may still be among the held bytes.
  const HRESULT flushed = WriteHeld();
  if (FAILED(flushed)) return flushed;
  HeaderFacts facts;
  facts.format = &format;
  facts.dataBytes = dataWritten;
  facts.sizeKnown = true;
  traits->restateSizes(header.get(), headerBytes, facts);
  if (pwrite(fd, header.get(), headerBytes, 0) != static_cast<ssize_t>(headerBytes))
    return ResultFromErrno(errno, kWriteFault);
  return S_OK;
}

HRESULT OutputFile::Commit() noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr = traits->hasHeader ? FinishHeader() : WriteHeld();
  if (SUCCEEDED(hr) && !straight) hr = PutInPlace();
  const int closing = fd;
  fd = -1;
  if (ownsDescriptor && close(closing) != 0 && SUCCEEDED(hr))
    hr = ResultFromErrno(errno, kWriteFault);
  if (SUCCEEDED(hr) && !straight) {
    const int renamed = noClobber ? renameat2(AT_FDCWD, tempPath.get(), AT_FDCWD,
                                              targetPath.get(), RENAME_NOREPLACE)
                                  : rename(tempPath.get(), targetPath.get());
    if (renamed != 0) hr = errno == EEXIST ? kOutputExists : ResultFromErrno(errno, kWriteFault);
  }
  if (tempPath && tempPath[0] != '\0') {
    if (FAILED(hr)) unlink(tempPath.get());
    tempPath[0] = '\0';
  }
  partialBytes = 0;
  heldBytes = 0;
  return hr;
}

HRESULT OutputFile::PutInPlace() noexcept {
  if (replacing) {
    // The owner first: changing it may clear the set-user and set-group bits. A user who may
    // not give the file to its owner keeps it, as a copy would.
    if (keptOwner != geteuid() || keptGroup != getegid()) {
      [[maybe_unused]] const int owned = fchown(fd, keptOwner, keptGroup);
    }
    if (fchmod(fd, keptMode) != 0) return ResultFromErrno(errno, kWriteFault);
  }
  if (fsync(fd) != 0) return ResultFromErrno(errno, kWriteFault);
  return S_OK;
}

void OutputFile::Abandon() noexcept {
  CloseFile();
  if (tempPath && tempPath[0] != '\0') {
    unlink(tempPath.get());
    tempPath[0] = '\0';
  }
}

void OutputFile::CloseFile() noexcept {
  if (fd >= 0 && ownsDescriptor) close(fd);
  fd = -1;
  partialBytes = 0;
  heldBytes = 0;
}
