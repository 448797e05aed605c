// Turning little-endian PCM into big-endian PCM: the kernel the filter's receive path runs on
// every buffer. The filter picks the converter once, when it accepts a format, and calls it
// for each sample it passes on.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Copies `count` bytes from `in` to `out` with the bytes of every whole sample reversed; bytes
// after the last whole sample are copied unchanged. Reads each input byte once and writes each
// output byte once, touches nothing outside [in, in + count) and [out, out + count), and
// allocates nothing. Either pointer may have any alignment; the two ranges must not overlap.
// With count 0 both pointers may be null.
using SampleConverter = void (*)(const BYTE* in, BYTE* out, std::size_t count) noexcept;

// The converter for a PCM depth in bits: 8 copies the bytes as they are (a byte has no order),
// 16, 24 and 32 reverse 2-, 3- and 4-byte samples. Any other depth gives nullptr. The result
// is the fastest variant the running processor supports, chosen on the first call; calls may
// come from any thread.
SampleConverter ConverterForDepth(LONG bitsPerSample) noexcept;
