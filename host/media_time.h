// Media times of PCM audio: 100-ns units (REFERENCE_TIME) from frame counts at a sample rate,
// and back. Both split the multiplication so that nothing overflows for any count a WAV file
// can hold (up to 2^32 frames) at any 32-bit rate.
#pragma once

#include "platform/types.h"

inline constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// When frame `frames` (from 0) starts, rounded down. `rate` is not 0.
constexpr REFERENCE_TIME FramesToTime(LONGLONG frames, DWORD rate) noexcept {
  const LONGLONG perSecond = rate;
  return frames / perSecond * kUnitsPerSecond + frames % perSecond * kUnitsPerSecond / perSecond;
}

// The first frame that starts at or after `time` (not negative). For rates below 10 MHz it
// undoes FramesToTime: TimeToFrames(FramesToTime(f, r), r) == f.
constexpr LONGLONG TimeToFrames(REFERENCE_TIME time, DWORD rate) noexcept {
  const LONGLONG perSecond = rate;
  return time / kUnitsPerSecond * perSecond +
         (time % kUnitsPerSecond * perSecond + kUnitsPerSecond - 1) / kUnitsPerSecond;
}
