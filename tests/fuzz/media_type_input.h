// The input of media_type_fuzzer: a list of operations on four media type values and on
// enumerators over a test pin whose preferred types are some of those values. The seed maker
// writes inputs with the same functions.
//
// Each operation is an opcode byte (taken modulo kCount) and its operands. A record is its
// three GUIDs (each a choice from kTypeGuids or raw), bFixedSizeSamples and
// bTemporalCompression (LONG each), lSampleSize (ULONG), a byte of flags and a format block: a
// 16-bit length, then that many bytes (fewer when the input ends first; cbFormat is always the
// count of bytes there are).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/guids.h"
#include "platform/records.h"
#include "tests/fuzz/fuzz_input.h"

inline constexpr GUID kTypeGuids[] = {GUID_NULL,        MEDIATYPE_Audio,   MEDIATYPE_Stream,
                                      MEDIASUBTYPE_PCM, MEDIASUBTYPE_WAVE, FORMAT_WaveFormatEx};
// Indexes into kTypeGuids.
enum TypeGuid : std::uint8_t { kNull, kAudio, kStream, kPcm, kWave, kWaveFormatEx };

inline constexpr std::size_t kTypeSlots = 4;

enum class TypeOp : std::uint8_t {
  kAssignRecord,     // slot, record, fail: Assign from a caller's record
  kAssignSlot,       // slot, source slot, fail: Assign from a value (itself too)
  kCompare,          // slot, slot: Equals, FitsPattern both ways, HasWildcards
  kCloneRecord,      // slot, fail: CloneMediaTypeRecord into a plain record, Clear it twice
  kCopyOut,          // slot, fail: CopyMediaTypeOut into a task-memory record, Dispose it
  kDetach,           // slot: DetachInto a task-memory record, Dispose it
  kAcceptInput,      // slot: the wrapper's AcceptInputType
  kAcceptTransform,  // slot, slot: the wrapper's AcceptTransform (input, output)
  kPropose,          // LONG position, slot: the wrapper's ProposeOutputType
  kServe,            // count: the test pin prefers the first count slots (0 to 4)
  kNext,             // enumerator, requested (0 to 8), fetched flag, record to fail (0: none)
  kSkip,             // enumerator, ULONG count
  kReset,            // enumerator
  kClone,            // enumerator: one more enumerator (at most three) where it stands
  kChangeVersion,    // the test pin's type version moves on
  kCount
};

// Record flags.
inline constexpr std::uint8_t kWithUnknown = 1;   // pUnk: one of two counting objects
inline constexpr std::uint8_t kOtherUnknown = 2;  // the second of them
inline constexpr std::uint8_t kStrayPointer = 4;  // cbFormat 0 with pbFormat not null

// A record as the input describes it.
struct FuzzType {
  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  LONG fixedSizeSamples = TRUE;
  LONG temporalCompression = FALSE;
  ULONG sampleSize = 1;
  std::uint8_t flags = 0;
  std::vector<BYTE> format;
};

FuzzType TakeType(FuzzReader& in) noexcept;
// Writes a record with palette GUIDs (raw ones through FuzzWriter::PutRawGuid by hand).
void PutType(FuzzWriter& out, TypeGuid major, TypeGuid sub, TypeGuid format,
             const std::vector<BYTE>& block, std::uint8_t flags = 0);
