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

// Shared by all outputs of the process, so threads creating outputs for the same target still try
// different names.
std::atomic<unsigned> temporarySerial{0};

// "<name>.<pid>-<serial>.part", the name cut short (at a character's start) so that it stays
// a legal name.
void TemporaryName(const char* target, char* out, std::size_t room) noexcept {
  char suffix[kTemporarySuffix];
  const int suffixBytes = std::snprintf(suffix, sizeof(suffix), ".%ld-%u.part",
                                        static_cast<long>(getpid()), temporarySerial.fetch_add(1));
  std::size_t nameBytes = std::strlen(target);
  const std::size_t fits = kLongestName - static_cast<std::size_t>(suffixBytes);
  if (nameBytes > fits) {
    nameBytes = fits;
    // A UTF-8 continuation byte does not start a character.
    while (nameBytes > 0 && (static_cast<unsigned char>(target[nameBytes]) & 0xC0) == 0x80) {
      --nameBytes;
    }
  }
  std::snprintf(out, room, "%.*s%s", static_cast<int>(nameBytes), target, suffix);
}

bool SameFile(const struct stat& a, dev_t device, ino_t inode) noexcept {
  return a.st_dev == device && a.st_ino == inode;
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
  std::unique_ptr<OutputPlace> newPlace;
  if (settings.place) {
    try {
      newPlace.reset(new OutputPlace(*settings.place));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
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
  givenPlace = std::move(newPlace);
  inputKnown = settings.input && settings.input->exists;
  inputDevice = inputKnown ? settings.input->device : 0;
  inputInode = inputKnown ? settings.input->inode : 0;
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
  restatable = false;
  headerAt = 0;

  OutputPlace found;
  HRESULT hr = S_OK;
  try {
    if (givenPlace) {
      found = *givenPlace;
    } else {
      hr = FindOutputPlace(finalPath.get(), &found);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  if (found.kind == OutputKind::kFolder) return E_ACCESSDENIED;
  // A descriptor is written as standard output is, whatever it holds.
  if (noClobber && found.kind != OutputKind::kNewFile && found.descriptor < 0)
    return kOutputExists;
  if (traits->hasHeader && sizeKnown && announcedBytes > largestData) return kContainerFull;

  if (found.kind == OutputKind::kStraight) {
    const bool canRestate = found.descriptor >= 0 && found.restatable;
    if (traits->hasHeader && !sizeKnown && !traits->statesUnknownSize && !canRestate)
      return E_INVALIDARG;
    hr = found.descriptor >= 0 ? OpenDescriptor(found) : OpenStraight(found);
    if (FAILED(hr)) return hr;
    straight = true;
  } else {
    hr = OpenFolder(found);
    if (SUCCEEDED(hr)) hr = CheckTarget();
    if (SUCCEEDED(hr)) hr = OpenTemporary(replacing ? keptMode & 0777 : 0666);
    if (FAILED(hr)) {
      CloseFolder();
      return hr;
    }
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

bool OutputFile::IsInput(const struct stat& status) const noexcept {
  return inputKnown && SameFile(status, inputDevice, inputInode);
}

HRESULT OutputFile::OpenFolder(const OutputPlace& found) noexcept {
  const std::size_t slash = found.file.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t nameBytes = found.file.size() - nameStart;
  const std::size_t room = std::max(nameBytes, kLongestName) + 1;
  std::unique_ptr<char[]> folder(new (std::nothrow) char[nameStart + 2]);
  targetName.reset(new (std::nothrow) char[room]);
  tempName.reset(new (std::nothrow) char[room]);
  if (!folder || !targetName || !tempName) return E_OUTOFMEMORY;
  if (slash == std::string::npos) {
    std::strcpy(folder.get(), ".");
  } else {
    const std::size_t folderBytes = slash == 0 ? 1 : slash;
    std::memcpy(folder.get(), found.file.data(), folderBytes);
    folder[folderBytes] = '\0';
  }
  std::memcpy(targetName.get(), found.file.data() + nameStart, nameBytes);
  targetName[nameBytes] = '\0';
  tempName[0] = '\0';
  nameRoom = room;

  folderFd = open(folder.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return ResultFromErrno(error, kWriteFault);
  }
  struct stat status {};
  // Another folder than the one found (a link to it swapped, say) holds nothing that was checked.
  if (fstat(folderFd, &status) != 0 || !found.folderKnown ||
      !SameFile(status, found.folderDevice, found.folderInode)) {
    return kOutputChanged;
  }
  replacing = found.kind == OutputKind::kReplacedFile;
  keptMode = found.existing.st_mode & 07777;
  keptOwner = found.existing.st_uid;
  keptGroup = found.existing.st_gid;
  keptDevice = found.existing.st_dev;
  keptInode = found.existing.st_ino;
  return S_OK;
}

HRESULT OutputFile::CheckTarget() const noexcept {
  struct stat status {};
  if (fstatat(folderFd, targetName.get(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ResultFromErrno(errno, kWriteFault);
    return replacing ? kOutputChanged : S_OK;
  }
  if (IsInput(status)) return kOutputIsInput;
  // A folder there is refused, as one found at the start is.
  if (S_ISDIR(status.st_mode)) return E_ACCESSDENIED;
  if (!replacing) return noClobber ? kOutputExists : kOutputChanged;
  return SameFile(status, keptDevice, keptInode) ? S_OK : kOutputChanged;
}

HRESULT OutputFile::OpenTemporary(unsigned mode) noexcept {
  // A name of our own beside the target; one left by another output is never reused.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    TemporaryName(targetName.get(), tempName.get(), nameRoom);
    fd = openat(folderFd, tempName.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EEXIST) continue;
    tempName[0] = '\0';
    // A missing folder is what ENOENT means when a file is created.
    if (error == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return ResultFromErrno(error, kWriteFault);
  }
  if (fd < 0) {
    tempName[0] = '\0';
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  }
  waits = false;
  inBlocks = true;
  return S_OK;
}

HRESULT OutputFile::CheckOpened(const OutputPlace& found) noexcept {
  struct stat status {};
  HRESULT hr = S_OK;
  if (fstat(fd, &status) != 0) {
    hr = ResultFromErrno(errno, kWriteFault);
  } else if (IsInput(status)) {
    hr = kOutputIsInput;
  } else if (!found.existingKnown ||
             !SameFile(status, found.existing.st_dev, found.existing.st_ino)) {
    hr = kOutputChanged;
  }
  if (FAILED(hr)) {
    close(fd);
    fd = -1;
    return hr;
  }
  // A regular file or a block device never blocks for long; anything else may.
  waits = !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode);
  return S_OK;
}

HRESULT OutputFile::OpenDescriptor(const OutputPlace& found) noexcept {
  // Not open when the place was found: whatever holds the number now (an input opened since)
  // is not the output the user named.
  if (!found.existingKnown) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  // A duplicate shares the descriptor's offset and its appending.
  fd = fcntl(found.descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return errno == EBADF ? HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)
                          : ResultFromErrno(errno, kWriteFault);
  }
  const HRESULT hr = CheckOpened(found);
  if (FAILED(hr)) return hr;
  if (found.restatable) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    restatable = at >= 0;
    headerAt = at >= 0 ? static_cast<unsigned long long>(at) : 0;
  }
  return S_OK;
}

HRESULT OutputFile::OpenStraight(const OutputPlace& found) noexcept {
  const char* path = found.file.c_str();
  if (found.existingKnown && S_ISSOCK(found.existing.st_mode)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path))
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::strcpy(address.sun_path, path);
    // A connected socket says nothing of the name it was bound to: that is looked at first.
    struct stat status {};
    if (stat(path, &status) != 0) return ResultFromErrno(errno, kWriteFault);
    if (IsInput(status)) return kOutputIsInput;
    if (!SameFile(status, found.existing.st_dev, found.existing.st_ino)) return kOutputChanged;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ResultFromErrno(errno, kWriteFault);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const int error = errno;
      close(fd);
      fd = -1;
      return ResultFromErrno(error, kWriteFault);
    }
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
  HRESULT hr = CheckOpened(found);
  if (FAILED(hr)) return hr;
  // Another process's descriptor of a regular file: written from its start, as sox and ffmpeg
  // write a file they open; only once it is known to be what was found.
  if (!waits && S_ISREG(found.existing.st_mode) && ftruncate(fd, 0) != 0) {
    hr = ResultFromErrno(errno, kWriteFault);
    close(fd);
    fd = -1;
    return hr;
  }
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
  if (straight && !restatable) {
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
  // pwrite leaves the descriptor's offset, which a straight-through output shares, alone.
  if (pwrite(fd, header.get(), headerBytes, static_cast<off_t>(headerAt)) !=
      static_cast<ssize_t>(headerBytes))
    return ResultFromErrno(errno, kWriteFault);
  return S_OK;
}

HRESULT OutputFile::Commit() noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr = traits->hasHeader ? FinishHeader() : WriteHeld();
  if (SUCCEEDED(hr) && !straight) hr = PutInPlace();
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0 && SUCCEEDED(hr)) hr = ResultFromErrno(errno, kWriteFault);
  if (SUCCEEDED(hr) && !straight) {
    // What lies at the target now, right before it is replaced, is what was found.
    hr = CheckTarget();
    if (SUCCEEDED(hr)) {
      const int renamed =
          noClobber ? renameat2(folderFd, tempName.get(), folderFd, targetName.get(),
                                RENAME_NOREPLACE)
                    : renameat(folderFd, tempName.get(), folderFd, targetName.get());
      if (renamed != 0) hr = errno == EEXIST ? kOutputExists : ResultFromErrno(errno, kWriteFault);
    }
  }
  if (tempName && tempName[0] != '\0') {
    if (FAILED(hr)) unlinkat(folderFd, tempName.get(), 0);
    tempName[0] = '\0';
  }
  CloseFolder();
  // The place handed over told what was there before this output; a later one looks again.
  if (SUCCEEDED(hr)) givenPlace.reset();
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
  if (tempName && tempName[0] != '\0') {
    unlinkat(folderFd, tempName.get(), 0);
    tempName[0] = '\0';
  }
  CloseFolder();
}

void OutputFile::CloseFile() noexcept {
  if (fd >= 0) close(fd);
  fd = -1;
  partialBytes = 0;
  heldBytes = 0;
}

void OutputFile::CloseFolder() noexcept {
  if (folderFd >= 0) close(folderFd);
  folderFd = -1;
}
