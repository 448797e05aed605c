// Inside the sample converters: one set of kernels per instruction set, so that tests and the
// benchmark can reach every variant the processor runs, not only the one dispatch picks.
// The filter itself goes through ConverterForDepth.
#pragma once

#include <cstddef>
#include <span>

#include "filter/sample_conversion.h"

namespace sample_conversion {

struct Variant {
  // "scalar", "sse2", "ssse3", "avx2", "avx512bw" (AVX-512F and BW), "avx512vbmi" (and VBMI)
  const char* isa;
  bool (*isSupported)() noexcept;  // whether this processor (and its OS) can run the kernels
  SampleConverter reverse2;        // 16-bit samples
  SampleConverter reverse3;        // 24-bit samples
  SampleConverter reverse4;        // 32-bit samples
};

// Every variant built into this binary, the plainest first; later ones are faster where
// supported. The first (scalar) is always supported.
std::span<const Variant* const> Variants() noexcept;

// From this many bytes on, the AVX2 and AVX-512 kernels stream their output past the caches:
// neither buffer stays in them anyway, and the output's lines are then not read in before being
// written. Below it the output stays cached for whoever reads it next.
inline constexpr std::size_t kStreamingFrom = std::size_t{16} << 20;

// From this many bytes on, the AVX-512 kernels first convert the bytes before the first output
// byte that is 64-byte aligned and starts a sample, so that every later store writes one whole
// cache line. Where no sample starts on such a boundary (2-byte samples at an odd address) the
// stores stay where they fall. Measured at 8 KiB with the output 1 or 32 bytes off a line
// boundary: 10-20 % faster; at 2 KiB and below the extra masked store costs more than it saves.
inline constexpr std::size_t kAlignOutputFrom = std::size_t{4} << 10;

// The last supported entry of Variants(), chosen once.
const Variant& ChosenVariant() noexcept;

// The plain kernel: the whole of the scalar variant, and the tail of each vector one.
template <std::size_t kWidth>
void ReverseScalar(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  const std::size_t whole = count - count % kWidth;
  for (std::size_t at = 0; at < whole; at += kWidth) {
    for (std::size_t k = 0; k < kWidth; ++k) out[at + k] = in[at + kWidth - 1 - k];
  }
  for (std::size_t at = whole; at < count; ++at) out[at] = in[at];
}

#if defined(__x86_64__) || defined(__i386__)
// In sample_conversion_x86.cpp. SSE2 is baseline on x86-64 but not on i386, so every vector
// variant is compiled for its own instruction set and checked for at run time.
extern const Variant kSse2;
extern const Variant kSsse3;
extern const Variant kAvx2;
extern const Variant kAvx512Bw;
extern const Variant kAvx512Vbmi;
#endif

}  // namespace sample_conversion
