// WavFile: a WAV file of integer PCM, open for reading whole frames of its data exactly as they
// are stored: RIFF/WAVE, RF64 (and BW64) and Wave64, from a regular file or from a stream that
// is read once, front to back (standard input as "-", a FIFO, a device).
//
// The header is read here: the chunks up to the data (unknown and odd-sized chunks skipped
// with their pad bytes; RF64's ds64 sizes; Wave64's GUIDs and 64-bit sizes), the fmt chunk
// checked field by field, the LIST/INFO tags (also after the data, in a regular file). A sound
// library reads none of it, because a stream must be read with waits that end (io_wait.h) and
// the checks and the sizes below need the header's fields as they are.
//
// Sizes. A regular file's data runs as far as its header says, or as the file goes when it
// holds less (DataIncomplete). A header whose data size is the streaming placeholder (RIFF's
// 0xFFFFFFFF; RF64's and BW64's 0xFFFFFFFF with ds64 sizes left at 0) is read to the end of the
// file. A RIFF data size that has wrapped past 4 GiB is taken as the declared size plus k times
// 4 GiB, for the k after which the file ends, or after which the chunks that follow lead exactly
// to its end; the k by which the RIFF size wrapped (the file holds that size plus k times 4 GiB)
// is tried first. Both are found without reading the data (a few chunk headers, read where they
// would be), and SizeRepair() and RepairReach() say which. A RIFF file whose length does not add
// up to its RIFF size otherwise is read as its data chunk says, and Note() says so. A stream's
// data is what its header announces, or, when it announces no size (a placeholder, or the
// 0x7FFFF000 that sox writes on a stream), whatever comes until the stream ends (SizeKnown()
// false).
//
// Standard input that is a regular file is read from where it stands when it is opened: its
// offsets count from there.
//
// The format offered is plain PCM of the samples' slots: a WAVE_FORMAT_EXTENSIBLE file whose
// samples sit in wider slots (24 valid bits in 32) is 32-bit PCM, a 12- or 20-bit file 16- or
// 24-bit, each sample in its slot as stored.
//
// Not thread-safe: one thread at a time. The WAV source opens it while stopped and reads it only
// on its streaming thread.
#pragma once

#include <atomic>

#include "host/io_wait.h"
#include "host/sound_tags.h"
#include "platform/records.h"
#include "platform/result_codes.h"

class WavFile {
 public:
  // The frames a stream of unknown size is taken to hold at most: far more than any stream
  // gives (over 16 days at 192 kHz), and few enough that their times fit REFERENCE_TIME at any
  // rate.
  static constexpr LONGLONG kUnknownFrames = LONGLONG{1} << 38;

  enum class Repair {
    kNone,
    kPlaceholder,  // the data size is a placeholder: the data runs to the end of the file
    kWrapped,      // the RIFF sizes wrapped past 4 GiB: the data runs as far as RepairReach says
  };

  WavFile() noexcept = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Opens `path` ("-": standard input), closing the file open before; waits for a stream's
  // header within `limits`. On failure nothing is open and Problem() says why in a few words.
  // Results, in the order they are checked:
  //   E_POINTER                         no path
  //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
  //   E_ACCESSDENIED (also for a folder), HRESULT_FROM_WIN32(ERROR_READ_FAULT)
  //                                     the file cannot be opened or read
  //   E_ABORT, VFW_E_TIMEOUT            the wait for a stream's header ended (limits)
  //   VFW_E_UNKNOWN_FILE_TYPE           not RIFF/WAVE, RF64 or Wave64 (also big-endian RIFX)
  //   VFW_E_INVALID_FILE_FORMAT         no usable fmt or data chunk, a fmt chunk whose fields
  //                                     contradict each other (Problem names the field), a file
  //                                     that ends inside a chunk header before the data
  //   VFW_E_UNSUPPORTED_AUDIO           compressed or floating-point samples, slots of other
  //                                     than 8, 16, 24 or 32 bits, too high a rate for PCM
  //   E_OUTOFMEMORY
  HRESULT Open(const char* path, const WaitLimits& limits = {}) noexcept;
  void Close() noexcept;
  bool IsOpen() const noexcept { return fd >= 0; }

  // The audio as plain PCM (format tag 1, cbSize 0); all zero while nothing is open.
  const WAVEFORMATEX& Format() const noexcept { return format; }
  // Read once, front to back: standard input, a FIFO, a device.
  bool IsStream() const noexcept { return stream; }
  // False for a stream that announces no size: it is read until it ends.
  bool SizeKnown() const noexcept { return sizeKnown; }
  // Whole frames of the data (kUnknownFrames when the size is not known).
  LONGLONG Frames() const noexcept { return frames; }
  // The bytes of those frames, which the source streams.
  LONGLONG ConvertibleBytes() const noexcept { return frames * format.nBlockAlign; }
  // What the data chunk's header claims (RF64: its ds64 size).
  LONGLONG DeclaredDataBytes() const noexcept { return declaredBytes; }
  // The data's size as read: the declared one, or the file's rest after a repair.
  LONGLONG DataBytes() const noexcept { return dataBytes; }
  // A regular file holds less than its header claims, in whole frames: the end of the file is
  // missing, or the last frame is cut short. What is there can still be read.
  bool DataIncomplete() const noexcept { return !stream && dataBytes > ConvertibleBytes(); }
  Repair SizeRepair() const noexcept { return repair; }
  // How far the repaired data runs, for a person: "to the end of the file", or "to byte N,
  // where a LIST chunk follows"; empty without a repair.
  const char* RepairReach() const noexcept { return reach; }
  // "RIFF", "RF64" or "Wave64".
  const char* Container() const noexcept { return container; }
  // The INFO tags, in the file's order.
  const SoundTags& Tags() const noexcept { return tags; }
  // Why the last Open failed; empty after a success.
  const char* Problem() const noexcept { return problem; }
  // Something wrong that did not stop the file from opening (a chunk header cut short at the
  // end of the file, a file whose length does not add up to its RIFF size); empty for nothing.
  const char* Note() const noexcept { return note; }

  // The next Read starts at `frame` (0 to Frames()). A stream moves only forward, by reading
  // (kCannotSeekBack otherwise; kInputEndedEarly when it ends first; E_ABORT when `halt` is
  // set meanwhile). HRESULT_FROM_WIN32(ERROR_READ_FAULT) when the file cannot be positioned;
  // E_UNEXPECTED when nothing is open.
  HRESULT Seek(LONGLONG frame, const std::atomic<bool>* halt = nullptr) noexcept;
  // Reads up to `count` whole frames into `buffer` (count * nBlockAlign bytes), as stored.
  // *framesRead is fewer than count only at the end of the data (a stream may end sooner than
  // its header said). A failure to read gives HRESULT_FROM_WIN32(ERROR_READ_FAULT); a wait
  // that `halt` ends, E_ABORT.
  HRESULT Read(BYTE* buffer, LONG count, LONG* framesRead,
               const std::atomic<bool>* halt = nullptr) noexcept;

 private:
  struct Header;
  HRESULT Fail(HRESULT hr, const char* why, const char* detail = nullptr) noexcept;
  HRESULT ReadHeader(const WaitLimits& limits) noexcept;
  HRESULT ReadFormat(const BYTE* body, std::size_t bytes) noexcept;
  HRESULT ReadTags(const BYTE* body, std::size_t bytes) noexcept;
  HRESULT Take(BYTE* buffer, std::size_t count, std::size_t* got, const WaitLimits& limits) noexcept;
  HRESULT Skip(unsigned long long count, const WaitLimits& limits, bool* ended) noexcept;
  void SettleSizes(unsigned long long declared, bool placeholder, const Header& header) noexcept;
  unsigned long long WrappedSize(unsigned long long declared, unsigned long long available,
                                 const Header& header) noexcept;
  bool WalkEndsAtTheEnd(unsigned long long from, char (&first)[5]) noexcept;
  void NoteLength(const Header& header) noexcept;

  int fd = -1;
  bool ownsDescriptor = false;  // not standard input
  bool stream = false;
  unsigned long long origin = 0;     // where a regular file's offsets start (standard input
                                     // may stand anywhere in it when opened)
  unsigned long long fileBytes = 0;  // a regular file's length from `origin`
  unsigned long long at = 0;         // bytes of the file consumed by the reads
  unsigned long long dataOffset = 0;
  WAVEFORMATEX format{};
  bool sizeKnown = true;
  LONGLONG frames = 0;
  LONGLONG declaredBytes = 0;
  LONGLONG dataBytes = 0;
  LONGLONG position = 0;  // data bytes read (or skipped) so far
  Repair repair = Repair::kNone;
  const char* container = "RIFF";
  SoundTags tags;
  char problem[192] = {};
  char reach[96] = {};
  char note[256] = {};
};
