/*
 * Turns plain descriptions of media types into the records the framework works with. Format
 * derives the dependent WAVEFORMATEX fields, FormatBlock cuts or pads those bytes to the wanted
 * length, and Type wraps them in a TypeSpec. FillMediaType then gives a record its own copy of
 * that block in task memory.
 */
#include "tests/support/media_types.h"

#include <algorithm>
#include <cstring>

#include "platform/com_runtime.h"

bool FillMediaType(AM_MEDIA_TYPE* record, const TypeSpec& wanted) {
  ResetMediaTypeRecord(record);
  record->majortype = wanted.majortype;
  record->subtype = wanted.subtype;
  record->formattype = wanted.formattype;
  if (!wanted.format.empty()) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(wanted.format.size()));
    if (!block) return false;
    std::memcpy(block, wanted.format.data(), wanted.format.size());
    record->cbFormat = static_cast<ULONG>(wanted.format.size());
    record->pbFormat = block;
  }
  return true;
}

WAVEFORMATEX PcmSpec::Format() const {
  WAVEFORMATEX format{};
  format.wFormatTag = formatTag;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  // 16 bits and 2 channels make 2 * (16 / 8) = 4 bytes a frame, and 44100 * 4 = 176400 bytes a
  // second.
  format.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

std::vector<BYTE> PcmSpec::FormatBlock() const {
  const WAVEFORMATEX format = Format();
  std::vector<BYTE> block(formatBytes, 0);
  // An empty block has no data to copy into, and the smaller of the two lengths keeps the copy
  // inside both.
  if (!block.empty())
    std::memcpy(block.data(), &format, std::min<std::size_t>(formatBytes, sizeof(format)));
  return block;
}

TypeSpec PcmSpec::Type() const {
  return TypeSpec{MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx, FormatBlock()};
}

MediaTypeValue* PcmSpec::Into(MediaTypeValue* value) const {
  ClearMediaTypeRecord(value);
  FillMediaType(value, Type());
  return value;
}

WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits) {
  return PcmSpec{.bits = bits, .channels = channels, .rate = rate}.Format();
}
