// The media type builders of every test, fuzz target and benchmark: a complete type as plain
// data (TypeSpec), the record made from one, and PCM audio of any depth, rate and channel
// count (PcmSpec).
#pragma once

#include <vector>

#include "framework/media_type.h"
#include "platform/guids.h"
#include "platform/records.h"

// A complete media type for a proposal or a query, with its format block.
struct TypeSpec {
  GUID majortype;
  GUID subtype;
  GUID formattype;
  std::vector<BYTE> format;
};

// A record built from a TypeSpec (format block in task memory); the caller clears it. False,
// with the record left without a format block, when the block cannot be allocated.
bool FillMediaType(AM_MEDIA_TYPE* record, const TypeSpec& wanted);

// PCM audio as an upstream source offers it: MEDIATYPE_Audio, FORMAT_WaveFormatEx and a
// WAVEFORMATEX whose block alignment and byte rate follow from the depth, rate and channels.
// Written with designated initializers, in this order: PcmSpec{.bits = 24, .channels = 1}.
struct PcmSpec {
  WORD bits = 16;
  WORD channels = 2;
  DWORD rate = 44100;
  WORD formatTag = WAVE_FORMAT_PCM;  // another tag for a format that is not PCM (3: floating)
  // The format block's length: fewer bytes than a WAVEFORMATEX cut it short, more are zeros
  // after it, 0 leaves the type without a block.
  ULONG formatBytes = sizeof(WAVEFORMATEX);
  GUID subtype = MEDIASUBTYPE_PCM;

  // The whole format record (cbSize 0).
  WAVEFORMATEX Format() const;
  // The format block: Format()'s bytes, as long as formatBytes says.
  std::vector<BYTE> FormatBlock() const;
  TypeSpec Type() const;
  // `value` made this type (what it held given back first); `value`, for use in an expression.
  MediaTypeValue* Into(MediaTypeValue* value) const;
};

// PcmSpec's format record, its arguments in the order a WAV file's fmt chunk holds them.
WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits);
