// The vector variants for x86. Each kernel carries its instruction set in a target attribute,
// so the rest of the build keeps the project's baseline and nothing here runs until
// dispatch has seen the processor support it. Loads and stores are the unaligned forms:
// the buffers may start anywhere.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>
#include <numeric>

#include "filter/sample_conversion_variants.h"

#define VELMORA_TARGET(isa) __attribute__((target(isa)))

namespace sample_conversion {
namespace {

// An xmm register, and each 128-bit half of a ymm one (pshufb never crosses such a lane).
constexpr std::size_t kLane = 16;

// The input byte that output byte `at` takes, `at` counted from the start of a whole sample.
constexpr std::size_t SourceOf(std::size_t at, std::size_t width) {
  return at - at % width + (width - 1 - at % width);
}

// A 3-byte sample can straddle two lanes, so an output lane may need bytes from the input
// lane before or after its own. The layout repeats every lcm(width, 16) bytes (a period,
// which always ends on a sample boundary). For each lane of a period and each neighbour
// (index 0: the lane before, 1: the same lane, 2: the lane after), a pshufb control that picks
// the bytes coming from that neighbour and zeroes the rest (0x80), so the three shuffles can
// be ORed together.
template <std::size_t kWidth>
struct LanePattern {
  static constexpr std::size_t kLanes = std::lcm(kWidth, kLane) / kLane;
  static constexpr bool kCrossesLanes = kLane % kWidth != 0;
  static constexpr auto kControl = [] {
    std::array<std::array<std::array<BYTE, kLane>, 3>, kLanes> control{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      for (std::size_t i = 0; i < kLane; ++i) {
        const std::size_t source = SourceOf(lane * kLane + i, kWidth);
        for (std::size_t neighbour = 0; neighbour < 3; ++neighbour) {
          const bool fromThere = source / kLane + 1 == lane + neighbour;
          control[lane][neighbour][i] = fromThere ? BYTE(source % kLane) : BYTE(0x80);
        }
      }
    }
    return control;
  }();
};

VELMORA_TARGET("sse2") inline __m128i Load128(const BYTE* at) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VELMORA_TARGET("sse2") inline void Store128(BYTE* at, __m128i value) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

VELMORA_TARGET("sse2") inline __m128i Exchange16BitHalves(__m128i v) noexcept {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Without pshufb, 16- and 32-bit samples still reverse with shifts and word shuffles; 24-bit
// ones are left to the scalar kernel.
VELMORA_TARGET("sse2") void Reverse2Sse2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  for (; count >= kLane; in += kLane, out += kLane, count -= kLane) {
    Store128(out, Exchange16BitHalves(Load128(in)));
  }
  ReverseScalar<2>(in, out, count);
}

VELMORA_TARGET("sse2") void Reverse4Sse2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr int kSwapWordPairs = _MM_SHUFFLE(2, 3, 0, 1);
  for (; count >= kLane; in += kLane, out += kLane, count -= kLane) {
    const __m128i words =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(Load128(in), kSwapWordPairs), kSwapWordPairs);
    Store128(out, Exchange16BitHalves(words));
  }
  ReverseScalar<4>(in, out, count);
}

// One period per iteration: each input lane loaded once, each output lane stored once.
template <std::size_t kWidth>
VELMORA_TARGET("ssse3")
void ReverseSsse3(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  using Pattern = LanePattern<kWidth>;
  constexpr std::size_t kLanes = Pattern::kLanes;
  constexpr std::size_t kBlock = kLanes * kLane;
  for (; count >= kBlock; in += kBlock, out += kBlock, count -= kBlock) {
    __m128i lanes[kLanes];
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = Load128(in + lane * kLane);
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const auto& control = Pattern::kControl[lane];
      __m128i result = _mm_shuffle_epi8(lanes[lane], Load128(control[1].data()));
      if constexpr (Pattern::kCrossesLanes) {
        // A period's first lane never needs the lane before it, nor its last the one after.
        if (lane > 0) {
          result =
              _mm_or_si128(result, _mm_shuffle_epi8(lanes[lane - 1], Load128(control[0].data())));
        }
        if (lane + 1 < kLanes) {
          result =
              _mm_or_si128(result, _mm_shuffle_epi8(lanes[lane + 1], Load128(control[2].data())));
        }
      }
      Store128(out + lane * kLane, result);
    }
  }
  ReverseScalar<kWidth>(in, out, count);
}

// The lane controls paired up for ymm registers: a block of kRegs registers holds whole periods.
template <std::size_t kWidth>
struct RegisterPattern {
  using Lanes = LanePattern<kWidth>;
  static constexpr std::size_t kRegs = std::lcm(Lanes::kLanes, std::size_t{2}) / 2;
  static constexpr auto kControl = [] {
    std::array<std::array<std::array<BYTE, 2 * kLane>, 3>, kRegs> control{};
    for (std::size_t reg = 0; reg < kRegs; ++reg) {
      for (std::size_t neighbour = 0; neighbour < 3; ++neighbour) {
        for (std::size_t half = 0; half < 2; ++half) {
          const auto& lane = Lanes::kControl[(2 * reg + half) % Lanes::kLanes][neighbour];
          for (std::size_t i = 0; i < kLane; ++i)
            control[reg][neighbour][half * kLane + i] = lane[i];
        }
      }
    }
    return control;
  }();
};

VELMORA_TARGET("avx2") inline __m256i Load256(const BYTE* at) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// As the SSSE3 kernel, two lanes per register. The neighbouring lanes of a register's two
// lanes are rebuilt from the registers already loaded (vperm2i128), never loaded again.
// A block holds whole periods and whole registers; what is left goes to the SSSE3 kernel.
template <std::size_t kWidth>
VELMORA_TARGET("avx2")
void ReverseAvx2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  using Pattern = RegisterPattern<kWidth>;
  constexpr std::size_t kRegs = Pattern::kRegs;
  constexpr std::size_t kBlock = kRegs * 2 * kLane;
  for (; count >= kBlock; in += kBlock, out += kBlock, count -= kBlock) {
    __m256i regs[kRegs];
#pragma GCC unroll 4
    for (std::size_t reg = 0; reg < kRegs; ++reg) regs[reg] = Load256(in + reg * 2 * kLane);
#pragma GCC unroll 4
    for (std::size_t reg = 0; reg < kRegs; ++reg) {
      const auto& control = Pattern::kControl[reg];
      __m256i result = _mm256_shuffle_epi8(regs[reg], Load256(control[1].data()));
      if constexpr (Pattern::Lanes::kCrossesLanes) {
        // At the block's edges the missing neighbour's place is filled with any register: its
        // control there is all zero, because a block starts and ends on a period boundary.
        const __m256i before =
            _mm256_permute2x128_si256(regs[reg > 0 ? reg - 1 : reg], regs[reg], 0x21);
        const __m256i after =
            _mm256_permute2x128_si256(regs[reg], regs[reg + 1 < kRegs ? reg + 1 : reg], 0x21);
        result = _mm256_or_si256(result, _mm256_shuffle_epi8(before, Load256(control[0].data())));
        result = _mm256_or_si256(result, _mm256_shuffle_epi8(after, Load256(control[2].data())));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + reg * 2 * kLane), result);
    }
  }
  ReverseSsse3<kWidth>(in, out, count);
}

// __builtin_cpu_init makes the answers valid even before the runtime's own constructors ran;
// the AVX2 answer includes the OS saving ymm state.
bool HasSse2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

bool HasSsse3() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool HasAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

constinit const Variant kSse2{"sse2", HasSse2, Reverse2Sse2, ReverseScalar<3>, Reverse4Sse2};
constinit const Variant kSsse3{"ssse3", HasSsse3, ReverseSsse3<2>, ReverseSsse3<3>,
                               ReverseSsse3<4>};
constinit const Variant kAvx2{"avx2", HasAvx2, ReverseAvx2<2>, ReverseAvx2<3>, ReverseAvx2<4>};

}  // namespace sample_conversion
#endif
