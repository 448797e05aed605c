// OutputFile: the file that the byte-stream writer produces, where the user points (see
// OutputPlace): a regular file (or none) is written under a temporary name in its folder
// ("<name>.<process id>-<serial>.part", the name shortened so that the whole stays within the
// file system's 255 bytes) and renamed over the target only when it is complete and on disk,
// with the permission bits of the file it replaces; a failed or abandoned output leaves nothing
// behind and never touches an existing target. Standard output, a descriptor, a device, a FIFO
// or a socket is written straight through and never renamed over or removed; what was written
// to it cannot be taken back (WritesStraightThrough).
//
// The place is the one the settings hand over (found once, and checked by the caller), or else
// found by Create. The folder is held open from Create to the rename, so that a link to it
// swapped meanwhile changes nothing; right before the rename, and right after a straight-through
// target is opened, what lies at the target must still be what was found and must not be the
// input (kOutputChanged, kOutputIsInput): nothing is renamed over or written to it then.
//
// Containers (output_container.h): raw (the bytes as they come), AIFF or AU around the bytes,
// which must already be in the container's byte order (big-endian, as the PCM wrapper delivers
// them); 8-bit samples, unsigned in WAV, are stored signed where the container's row says so.
// The header is written first with the sizes the settings announce and, on a file, restated at
// the end with those of what was written; so it is on a descriptor that is a regular file at a
// position it can seek back to (standard output redirected to a file, not appending): only the
// header is rewritten there, where it began. On any other straight-through output the
// announced sizes are final, and an output that gets fewer bytes fails (kHeaderPromiseBroken). More data than the
// header can state fails the output (kContainerFull). A container holds whole frames: bytes of
// an incomplete frame wait for the rest, and an incomplete last frame is left out. Raw output
// keeps every byte.
//
// Writes to a regular file land on the file's 64 KiB boundaries: each write ends on one, and
// the bytes past the last boundary (a header's length, or the tail of a buffer that is not a
// whole number of blocks) wait in a block of the output's own for the next write or the end,
// so a caller whose buffers are whole blocks has only the header's few bytes copied. Every
// few MiB the kernel is told to start writing the data out (sync_file_range), so that the
// flush before the rename has little left to do. Because of that short tail, a write error can
// surface with a later Write or with Commit. Everything else (a pipe, a device, a descriptor)
// is written as it comes: a regular file or a block device behind a descriptor in whole
// buffers, anything that may block a pipe's atomic unit at a time after a poll (io_wait.h).
//
// Waits: opening a FIFO without a reader and writing to a pipe or device that takes no more
// wait no longer than the settings' limits and Halt allow.
//
// Errors are reported with the platform's file codes (see ResultFromErrno) and the codes of
// file_errors.h; the first error of an output stays its result: the caller abandons the output.
//
// Not thread-safe, except Halt: the writer filter uses it under its receive lock and halts it
// from Stop before it takes that lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "host/io_wait.h"
#include "host/output_container.h"
#include "host/output_place.h"
#include "host/sound_tags.h"
#include "platform/records.h"
#include "platform/result_codes.h"

struct OutputSettings {
  const char* path = nullptr;  // "-": standard output
  OutputContainer container = OutputContainer::Raw;
  // The bytes' audio; required for AIFF and AU (see CanHold), optional for raw.
  const WAVEFORMATEX* format = nullptr;
  bool noClobber = false;  // refuse any output that exists (kOutputExists)
  // The sound data the header announces: final on an output that cannot seek. Unknown: AU
  // says so; AIFF cannot be written straight through.
  unsigned long long dataBytes = 0;
  bool sizeKnown = true;
  const SoundTags* tags = nullptr;  // copied into the header; may be null
  WaitLimits limits;                // its halt is the file's own (Halt)
  // Where `path` leads, as the caller found and checked it (copied), for the outputs up to the
  // first that is committed; null, and after that: Create finds it.
  const OutputPlace* place = nullptr;
  // The file being read (copied), which is never renamed over or written to; null: none.
  const FileIdentity* input = nullptr;
};

class OutputFile {
 public:
  OutputFile() noexcept = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where and how the following outputs are written. E_POINTER, E_INVALIDARG (a format the
  // container cannot hold), E_OUTOFMEMORY, or E_UNEXPECTED while an output is open; on failure
  // the settings before stay.
  HRESULT Configure(const OutputSettings& settings) noexcept;
  bool IsConfigured() const noexcept { return finalPath != nullptr; }

  // Starts an output: opens it (a temporary file, or the target itself) and writes the
  // container's header. E_UNEXPECTED when not configured or already open; E_ACCESSDENIED for a
  // folder; kOutputExists; kOutputChanged, kOutputIsInput; kContainerFull for announced data
  // the header cannot state; E_INVALIDARG for AIFF of unknown size straight through where the
  // header cannot be restated; HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) for a descriptor that
  // is not open; E_ABORT or VFW_E_TIMEOUT when a wait for a FIFO's reader ends; the file errors
  // of opening and writing.
  HRESULT Create() noexcept;
  // Appends bytes of the stream.
  HRESULT Write(const BYTE* data, std::size_t size) noexcept;
  // The file's blocks that writes land on (see above).
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  // For tests: told the file offset and the length of every write to a regular file, on the
  // writing thread. Set while no output is being written.
  using WriteProbe = void (*)(unsigned long long offset, std::size_t bytes) noexcept;
  static inline WriteProbe writeProbe = nullptr;
  // Completes the output: the header's final sizes, the data on disk, the temporary file
  // renamed over the target (kOutputChanged, kOutputIsInput, kOutputExists when the target is
  // no longer what was found). On failure the temporary file is removed.
  HRESULT Commit() noexcept;
  // Closes the output; a temporary file is removed, the target is not touched.
  void Abandon() noexcept;
  bool IsOpen() const noexcept { return fd >= 0; }
  // Stream bytes taken by the open output (raw or container payload).
  unsigned long long BytesTaken() const noexcept { return taken; }
  // The open (or last) output is written straight through, not through a temporary file.
  bool WritesStraightThrough() const noexcept { return straight; }
  // Ends a wait of Create, Write or Commit under way on another thread, and every later one
  // until the next Create (E_ABORT). Any thread.
  void Halt() noexcept { halted = true; }

 private:
  // The folder of a new or replaced file, held open, and the target's name in it.
  HRESULT OpenFolder(const OutputPlace& found) noexcept;
  HRESULT OpenTemporary(unsigned mode) noexcept;
  // Whether what lies at the target in the folder is still what was found.
  HRESULT CheckTarget() const noexcept;
  HRESULT OpenStraight(const OutputPlace& found) noexcept;
  HRESULT OpenDescriptor(const OutputPlace& found) noexcept;
  // Whether the descriptor just opened for a straight-through output is what was found.
  HRESULT CheckOpened(const OutputPlace& found) noexcept;
  bool IsInput(const struct stat& status) const noexcept;
  HRESULT WriteBytes(const BYTE* data, std::size_t size) noexcept;
  // WriteBytes for a regular file: up to the last block boundary reached, the rest held.
  HRESULT WriteBlocks(const BYTE* data, std::size_t size) noexcept;
  // Writes what is held; the file then ends where its data does.
  HRESULT WriteHeld() noexcept;
  // Every pair of a vector, fully, to a regular file; the errno as for WriteBytes.
  HRESULT WriteVector(unsigned long long offset, struct iovec* pieces, int count) noexcept;
  HRESULT WriteWhole(const BYTE* data, std::size_t size) noexcept;
  HRESULT WriteFrames(const BYTE* data, std::size_t size) noexcept;
  HRESULT FinishHeader() noexcept;
  HRESULT PutInPlace() noexcept;
  void CloseFile() noexcept;
  void CloseFolder() noexcept;

  // Settings, fixed while an output is open.
  std::unique_ptr<char[]> finalPath;  // as given
  const ContainerTraits* traits = &TraitsOf(OutputContainer::Raw);
  WAVEFORMATEX format{};
  bool noClobber = false;
  unsigned long long announcedBytes = 0;
  bool sizeKnown = true;
  WaitLimits limits;
  std::unique_ptr<OutputPlace> givenPlace;  // null: found by Create
  bool inputKnown = false;
  dev_t inputDevice = 0;
  ino_t inputInode = 0;
  std::unique_ptr<BYTE[]> header;  // as written first; restated at the end
  std::size_t headerBytes = 0;
  unsigned long long largestData = 0;
  std::size_t frameBytes = 1;
  std::unique_ptr<BYTE[]> scratch;  // 8-bit conversion
  std::size_t scratchBytes = 0;     // a whole number of frames
  std::unique_ptr<BYTE[]> partial;  // an incomplete frame, frameBytes long
  std::size_t partialBytes = 0;
  std::unique_ptr<BYTE[]> held;  // kBlockBytes: the bytes past the last boundary written
  std::size_t heldBytes = 0;

  // The open output.
  // The target's folder (O_PATH), checked to be the one found and held to the rename:
  // temporary file only.
  int folderFd = -1;
  std::unique_ptr<char[]> targetName;  // the name in it of the file the links lead to
  std::unique_ptr<char[]> tempName;    // the temporary name beside it, "" for none
  std::size_t nameRoom = 0;            // bytes of each of the two
  dev_t keptDevice = 0;                // the replaced file as it was found
  ino_t keptInode = 0;
  int fd = -1;  // the output's own: a temporary file, a target opened, or a duplicate
  bool straight = false;
  bool restatable = false;             // straight through, the header rewritable at headerAt
  unsigned long long headerAt = 0;
  bool waits = false;  // the descriptor may block (not a regular file or a block device)
  bool inBlocks = false;        // a regular file, written a block boundary at a time
  unsigned long long fileBytes = 0;    // bytes handed to the file (held ones included)
  unsigned long long writtenOut = 0;   // where writeback was last started
  unsigned keptMode = 0;        // the replaced file's permission bits
  bool replacing = false;
  uid_t keptOwner = 0;
  gid_t keptGroup = 0;
  int firstErrno = 0;
  unsigned long long taken = 0;
  unsigned long long dataWritten = 0;  // container payload stored
  std::atomic<bool> halted{false};
};
