// Media times of PCM audio: 100-ns units (REFERENCE_TIME) from frame counts at a sample rate,
// and back. Both split the multiplication so that nothing overflows on the way, and a result
// that REFERENCE_TIME (or a frame count) cannot hold saturates at its largest (or smallest)
// value rather than wrap: a position from the command line may lie far past any input.
#pragma once

#include <limits>

#include "platform/types.h"

inline constexpr LONGLONG kUnitsPerSecond = 10'000'000;

namespace media_time_detail {

inline constexpr LONGLONG kLargest = std::numeric_limits<LONGLONG>::max();
inline constexpr LONGLONG kSmallest = std::numeric_limits<LONGLONG>::min();

// whole * scale + part, saturated; `part` is the rest below one `whole`, at most `scale`.
constexpr LONGLONG ScaledPlus(LONGLONG whole, LONGLONG scale, LONGLONG part) noexcept {
  if (whole > kLargest / scale) return kLargest;
  if (whole < kSmallest / scale) return kSmallest;
  const LONGLONG scaled = whole * scale;
  if (part > 0 && scaled > kLargest - part) return kLargest;
  if (part < 0 && scaled < kSmallest - part) return kSmallest;
  return scaled + part;
}

}  // namespace media_time_detail

// When frame `frames` (from 0) starts, rounded toward 0. `rate` is not 0.
constexpr REFERENCE_TIME FramesToTime(LONGLONG frames, DWORD rate) noexcept {
  const LONGLONG perSecond = rate;
  return media_time_detail::ScaledPlus(frames / perSecond, kUnitsPerSecond,
                                       frames % perSecond * kUnitsPerSecond / perSecond);
}

// The first frame that starts at or after `time` (not negative). For rates up to 10 MHz it
// undoes FramesToTime: TimeToFrames(FramesToTime(f, r), r) == f. Above, two frames can share a
// unit, and the earlier one is named.
constexpr LONGLONG TimeToFrames(REFERENCE_TIME time, DWORD rate) noexcept {
  const LONGLONG perSecond = rate;
  return media_time_detail::ScaledPlus(
      time / kUnitsPerSecond, perSecond,
      (time % kUnitsPerSecond * perSecond + kUnitsPerSecond - 1) / kUnitsPerSecond);
}

// The frame that a position names in an input of `total` frames, as a source sends from it or
// up to it: TimeToFrames, at most `total`. Only a position past the unit of the input's end
// names the end itself; above 10 MHz a position in that unit names the earliest frame in it,
// as every other position does.
constexpr LONGLONG FrameAtPosition(REFERENCE_TIME time, LONGLONG total, DWORD rate) noexcept {
  if (time > FramesToTime(total, rate)) return total;
  const LONGLONG frame = TimeToFrames(time, rate);
  return frame < total ? frame : total;
}
