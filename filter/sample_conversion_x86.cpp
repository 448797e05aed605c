// The vector variants for x86. Each kernel carries its instruction set in a target attribute,
// so the rest of the build keeps the project's baseline and nothing here runs until
// dispatch has seen the processor support it. Loads and stores are the unaligned forms:
// the buffers may start anywhere.
//
// The hot loops are unrolled so that their own bookkeeping stays far below one store per
// cycle, and this file is built with its loops and functions aligned to 64 bytes (see
// filter/CMakeLists.txt): a loop that happens to straddle a fetch block runs at half speed on
// some processors, and where it lands would otherwise depend on what is linked before it.
//
// Each output byte is written by exactly one store and computed from one load of its input
// byte, in one forward pass over the input. The main loops load each input vector once (a
// 24-bit register or lane takes the 2 bytes at either edge from its neighbours, which are
// loaded anyway); the SSSE3 24-bit kernel and the last lane of each conversion load a few bytes
// a second time, from the same cache lines: two loads 2 bytes apart cover the 18 input bytes of
// a 24-bit lane, and the last lane ends where the whole samples end, overlapping the one
// before it. No load reaches outside [in, in + count), and no store outside [out, out + count).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <atomic>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "filter/sample_conversion_variants.h"

#define VELMORA_TARGET(isa) __attribute__((target(isa)))
// Helpers are forced inline so that, inside an AVX2 kernel, their 16-byte forms come out in the
// VEX encoding, without a switch between the legacy and the VEX state.
#define VELMORA_INLINE(isa) __attribute__((target(isa), always_inline)) inline

namespace sample_conversion {
namespace {

// An xmm register, and each 128-bit half of a ymm one (pshufb never crosses such a lane).
constexpr std::size_t kLane = 16;
constexpr std::size_t kYmm = 2 * kLane;
// A pshufb control byte with its top bit set writes 0.
constexpr BYTE kZero = 0x80;

// The input byte that output byte `at` takes, `at` counted from the start of a whole sample.
constexpr std::size_t SourceOf(std::size_t at, std::size_t width) {
  return at - at % width + (width - 1 - at % width);
}

// ---- 16- and 32-bit samples: a lane always holds whole samples, so one control serves all.

// As wide as a zmm register; narrower kernels load its start.
template <std::size_t kWidth>
constexpr auto kLaneControl = [] {
  static_assert(kLane % kWidth == 0);
  std::array<BYTE, 4 * kLane> control{};
  for (std::size_t i = 0; i < control.size(); ++i) control[i] = BYTE(SourceOf(i % kLane, kWidth));
  return control;
}();

// ---- 24-bit samples. A lane's 16 output bytes come from the 18 input bytes of the samples it
// touches, which start at the first of those samples. Its phase is where in a sample the lane
// starts (its offset modulo 3). Two loads cover the 18 bytes: one at the first sample's start,
// one 2 bytes further; each has a control that picks its share and zeroes the rest, so the two
// shuffles OR together. The first load never starts before the lane's first sample, and the
// second never ends after its last one, so neither leaves the whole samples.
constexpr std::size_t kPhases = 3;

struct TwoLoadControl {
  std::array<BYTE, kLane> first;   // from the load at the lane's first sample
  std::array<BYTE, kLane> second;  // from the load 2 bytes after it
};

constexpr auto kLaneControl3 = [] {
  std::array<TwoLoadControl, kPhases> controls{};
  for (std::size_t phase = 0; phase < kPhases; ++phase) {
    for (std::size_t i = 0; i < kLane; ++i) {
      const std::size_t source = SourceOf(phase + i, 3);  // from the lane's first sample
      const bool inFirst = source < kLane;
      controls[phase].first[i] = inFirst ? BYTE(source) : kZero;
      controls[phase].second[i] = inFirst ? kZero : BYTE(source - 2);
    }
  }
  return controls;
}();

// A ymm register loads only its own 32 input bytes, aligned with its output. Each output byte
// takes the input byte 2 before it, at it or 2 after it, so each lane also needs the 2 bytes on
// either side of it: those come from the neighbouring registers. `Edges` gathers them into one
// register: lane 0 holds the 4 input bytes after the register's first lane (its first dword)
// and the 12 before the register (its other dwords); lane 1 the 4 after the register and the 12
// before its second lane. One shuffle of the register and one of its edges, ORed, give the
// output. Indexed by the register's phase (its offset modulo 3).
struct EdgeControl {
  std::array<BYTE, kYmm> own;    // from the register's input
  std::array<BYTE, kYmm> edges;  // from its edges
};

constexpr auto kEdgeControl3 = [] {
  std::array<EdgeControl, kPhases> controls{};
  for (std::size_t phase = 0; phase < kPhases; ++phase) {
    for (std::size_t i = 0; i < kYmm; ++i) {
      const std::size_t lane = i / kLane * kLane;
      // The source as an offset from 2 bytes before the register (so never negative).
      const std::size_t source = SourceOf(phase + i, 3) - phase + 2;
      const bool own = source >= lane + 2 && source < lane + 2 + kLane;
      BYTE edge = kZero;
      if (source < lane + 2) edge = BYTE(source + kLane - lane - 2);  // before the lane
      if (source >= lane + 2 + kLane) edge = BYTE(source - lane - 2 - kLane);  // after it
      if (!own && edge == kZero) throw "a byte neither source covers";  // fails the build
      controls[phase].own[i] = own ? BYTE(source - lane - 2) : kZero;
      controls[phase].edges[i] = own ? kZero : edge;
    }
  }
  return controls;
}();

// A pshufb control that moves bytes [k, 16) of a lane down to [0, 16 - k): its 16 bytes from k.
constexpr auto kSlideDown = [] {
  std::array<BYTE, 2 * kLane> control{};
  for (std::size_t i = 0; i < 2 * kLane; ++i) control[i] = i < kLane ? BYTE(i) : kZero;
  return control;
}();

// ---- Loads, stores and shuffles.

VELMORA_INLINE("sse2") __m128i Load128(const BYTE* at) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VELMORA_INLINE("sse2") void Store128(BYTE* at, __m128i value) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

VELMORA_INLINE("avx") __m256i Load256(const BYTE* at) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

VELMORA_INLINE("avx") void Store256(BYTE* at, __m256i value) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

VELMORA_INLINE("sse2") __m128i Exchange16BitHalves(__m128i v) noexcept {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Without pshufb: 16-bit samples exchange their bytes with shifts; 32-bit ones first exchange
// their 16-bit halves with word shuffles.
template <std::size_t kWidth>
VELMORA_INLINE("sse2") __m128i ReverseSse2Lane(__m128i v) noexcept {
  if constexpr (kWidth == 4) {
    constexpr int kSwapWordPairs = _MM_SHUFFLE(2, 3, 0, 1);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kSwapWordPairs), kSwapWordPairs);
  }
  return Exchange16BitHalves(v);
}

// Stores bytes [skip, 16) of `lane` at `laneOut` + skip, and nothing before them (0 < skip <
// 16): the end of a conversion, where a whole lane would write bytes already written.
VELMORA_INLINE("ssse3")
void StoreLaneEnd(BYTE* laneOut, __m128i lane, std::size_t skip) noexcept {
  __m128i rest = _mm_shuffle_epi8(lane, Load128(kSlideDown.data() + skip));
  BYTE* at = laneOut + skip;
  const std::size_t n = kLane - skip;
  if (n & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), rest);
    rest = _mm_srli_si128(rest, 8);
    at += 8;
  }
  if (n & 4) {
    const std::uint32_t four = std::uint32_t(_mm_cvtsi128_si32(rest));
    std::memcpy(at, &four, sizeof four);
    rest = _mm_srli_si128(rest, 4);
    at += 4;
  }
  if (n & 2) {
    const std::uint16_t two = std::uint16_t(_mm_cvtsi128_si32(rest));
    std::memcpy(at, &two, sizeof two);
    rest = _mm_srli_si128(rest, 2);
    at += 2;
  }
  if (n & 1) *at = BYTE(_mm_cvtsi128_si32(rest));
}

// Output bytes [at, stop) of whole samples, one by one; `at` may be anywhere in a sample.
template <std::size_t kWidth>
inline void ReverseBytes(const BYTE* in, BYTE* out, std::size_t at, std::size_t stop) noexcept {
  for (; at < stop; ++at) out[at] = in[SourceOf(at, kWidth)];
}

// Bytes after the last whole sample go out as they are.
inline void CopyTail(const BYTE* in, BYTE* out, std::size_t at, std::size_t count) noexcept {
  for (; at < count; ++at) out[at] = in[at];
}

// ---- SSE2.

template <std::size_t kWidth>
VELMORA_TARGET("sse2")
void ReverseSse2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kUnroll = 4;
  std::size_t at = 0;
  for (; at + kUnroll * kLane <= count; at += kUnroll * kLane) {
    __m128i v[kUnroll];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) v[k] = Load128(in + at + k * kLane);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) {
      Store128(out + at + k * kLane, ReverseSse2Lane<kWidth>(v[k]));
    }
  }
  for (; at + kLane <= count; at += kLane) {
    Store128(out + at, ReverseSse2Lane<kWidth>(Load128(in + at)));
  }
  ReverseScalar<kWidth>(in + at, out + at, count - at);
}

// Without pshufb, a 24-bit lane is put together from three views of its input: as it is (for
// the middle byte of each sample), shifted down 2 bytes (the first byte takes the last) and up 2
// bytes (the last takes the first), each view taking the 2 bytes it shifts in from the
// neighbouring lane. Masks by lane phase pick each output byte's view; a lane of phase 0 starts
// a sample, so the first lane needs nothing before the buffer.
struct SelectMasks {
  std::array<BYTE, kLane> asIs;
  std::array<BYTE, kLane> fromAfter;
  std::array<BYTE, kLane> fromBefore;
};

constexpr auto kSelectMasks3 = [] {
  std::array<SelectMasks, kPhases> masks{};
  for (std::size_t phase = 0; phase < kPhases; ++phase) {
    for (std::size_t i = 0; i < kLane; ++i) {
      const std::size_t inSample = (phase + i) % 3;
      masks[phase].fromAfter[i] = inSample == 0 ? 0xFF : 0;
      masks[phase].asIs[i] = inSample == 1 ? 0xFF : 0;
      masks[phase].fromBefore[i] = inSample == 2 ? 0xFF : 0;
    }
  }
  return masks;
}();

// The lane `own`, given the input lanes before and after it and its phase's masks.
VELMORA_INLINE("sse2")
__m128i Reversed3LaneSse2(__m128i before, __m128i own, __m128i after,
                          const __m128i* masks) noexcept {
  const __m128i shiftedDown = _mm_or_si128(_mm_srli_si128(own, 2), _mm_slli_si128(after, 14));
  const __m128i shiftedUp = _mm_or_si128(_mm_slli_si128(own, 2), _mm_srli_si128(before, 14));
  return _mm_or_si128(_mm_and_si128(own, masks[0]),
                      _mm_or_si128(_mm_and_si128(shiftedDown, masks[1]),
                                   _mm_and_si128(shiftedUp, masks[2])));
}

// Three lanes (one of each phase) per iteration, then single lanes; each input lane is loaded
// once, as the next lane's neighbour and then as its own. The rest goes byte by byte.
VELMORA_TARGET("sse2")
void Reverse3Sse2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kStep = kPhases * kLane;
  const std::size_t whole = count - count % 3;
  // Whether the next lane's input is in the buffer; the lane itself then ends more than 2 bytes
  // before the end, so within the whole samples.
  const auto fits = [count](std::size_t at) { return at + 2 * kLane <= count; };
  std::size_t at = 0;
  if (fits(at)) {
    __m128i masks[kPhases][3];
    for (std::size_t phase = 0; phase < kPhases; ++phase) {
      masks[phase][0] = Load128(kSelectMasks3[phase].asIs.data());
      masks[phase][1] = Load128(kSelectMasks3[phase].fromAfter.data());
      masks[phase][2] = Load128(kSelectMasks3[phase].fromBefore.data());
    }
    __m128i before = _mm_setzero_si128();
    __m128i own = Load128(in);
    for (; fits(at + kStep - kLane); at += kStep) {
#pragma GCC unroll 3
      for (std::size_t k = 0; k < kPhases; ++k) {
        const __m128i after = Load128(in + at + (k + 1) * kLane);
        Store128(out + at + k * kLane, Reversed3LaneSse2(before, own, after, masks[k]));
        before = own;
        own = after;
      }
    }
    for (; fits(at); at += kLane) {
      const __m128i after = Load128(in + at + kLane);
      Store128(out + at, Reversed3LaneSse2(before, own, after, masks[at % 3]));
      before = own;
      own = after;
    }
  }
  ReverseBytes<3>(in, out, at, whole);
  CopyTail(in, out, whole, count);
}

// ---- SSSE3.

// The end of a 16- or 32-bit conversion from output offset `at` (a sample boundary, less than
// a lane from the end): the last lane of whole samples, stored from `at` on, then the tail.
template <std::size_t kWidth>
VELMORA_INLINE("ssse3")
void FinishLocal(const BYTE* in, BYTE* out, std::size_t at, std::size_t count,
                 __m128i control) noexcept {
  const std::size_t whole = count - count % kWidth;
  if (at < whole) {
    if (whole >= kLane) {
      const std::size_t from = whole - kLane;
      StoreLaneEnd(out + from, _mm_shuffle_epi8(Load128(in + from), control), at - from);
    } else {
      ReverseBytes<kWidth>(in, out, at, whole);
    }
  }
  CopyTail(in, out, whole, count);
}

template <std::size_t kWidth>
VELMORA_TARGET("ssse3")
void ReverseSsse3(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kUnroll = 4;
  const __m128i control = Load128(kLaneControl<kWidth>.data());
  std::size_t at = 0;
  for (; at + kUnroll * kLane <= count; at += kUnroll * kLane) {
    __m128i v[kUnroll];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) v[k] = Load128(in + at + k * kLane);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) {
      Store128(out + at + k * kLane, _mm_shuffle_epi8(v[k], control));
    }
  }
  for (; at + kLane <= count; at += kLane) {
    Store128(out + at, _mm_shuffle_epi8(Load128(in + at), control));
  }
  FinishLocal<kWidth>(in, out, at, count, control);
}

// The 24-bit lane at output offset `at`, whose phase is `phase`.
VELMORA_INLINE("ssse3")
__m128i Reversed3Lane(const BYTE* in, std::size_t at, std::size_t phase, __m128i first,
                      __m128i second) noexcept {
  const BYTE* const from = in + at - phase;
  return _mm_or_si128(_mm_shuffle_epi8(Load128(from), first),
                      _mm_shuffle_epi8(Load128(from + 2), second));
}

VELMORA_INLINE("ssse3")
void Reverse3Lane(const BYTE* in, BYTE* out, std::size_t at, std::size_t phase, __m128i first,
                  __m128i second) noexcept {
  Store128(out + at, Reversed3Lane(in, at, phase, first, second));
}

// The end of a 24-bit conversion from output offset `at` (any phase) on: lanes while whole
// samples fill them, then the last lane of whole samples, stored from `at` on, then the tail.
VELMORA_INLINE("ssse3")
void Finish3(const BYTE* in, BYTE* out, std::size_t at, std::size_t count) noexcept {
  const std::size_t whole = count - count % 3;
  for (; at + kLane <= whole; at += kLane) {
    const std::size_t phase = at % 3;
    const TwoLoadControl& control = kLaneControl3[phase];
    Reverse3Lane(in, out, at, phase, Load128(control.first.data()),
                 Load128(control.second.data()));
  }
  if (at < whole) {
    if (whole >= kLane) {
      // A whole number of samples ends the lane, so its phase is that of -16, which is 2.
      constexpr std::size_t kLastPhase = 2;
      static_assert((3 - kLane % 3) % 3 == kLastPhase);
      const std::size_t from = whole - kLane;
      const TwoLoadControl& control = kLaneControl3[kLastPhase];
      StoreLaneEnd(out + from,
                   Reversed3Lane(in, from, kLastPhase, Load128(control.first.data()),
                                 Load128(control.second.data())),
                   at - from);
    } else {
      ReverseBytes<3>(in, out, at, whole);
    }
  }
  CopyTail(in, out, whole, count);
}

// Three lanes from output offset `at` on a sample boundary: phases 0, 1 and 2.
VELMORA_INLINE("ssse3")
void Reverse3Step(const BYTE* in, BYTE* out, std::size_t at, const __m128i* first,
                  const __m128i* second) noexcept {
#pragma GCC unroll 3
  for (std::size_t lane = 0; lane < kPhases; ++lane) {
    Reverse3Lane(in, out, at + lane * kLane, lane, first[lane], second[lane]);
  }
}

// 48 bytes (three lanes, phases 0, 1, 2) per step, two steps per iteration. A step starting on
// a sample boundary loads nothing outside itself.
VELMORA_TARGET("ssse3")
void Reverse3Ssse3(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kStep = kPhases * kLane;
  const std::size_t whole = count - count % 3;
  std::size_t at = 0;
  if (whole >= kStep) {
    __m128i first[kPhases], second[kPhases];
    for (std::size_t phase = 0; phase < kPhases; ++phase) {
      first[phase] = Load128(kLaneControl3[phase].first.data());
      second[phase] = Load128(kLaneControl3[phase].second.data());
    }
    for (; at + 2 * kStep <= whole; at += 2 * kStep) {
      Reverse3Step(in, out, at, first, second);
      Reverse3Step(in, out, at + kStep, first, second);
    }
    if (at + kStep <= whole) {
      Reverse3Step(in, out, at, first, second);
      at += kStep;
    }
  }
  Finish3(in, out, at, count);
}

// ---- AVX2.

// How the AVX2 loops store a register: as usual, or streaming, for a conversion too large to
// stay in the caches: that writes whole lines without reading them in first, which saves a
// third of the memory traffic. Streaming needs the output 32-byte aligned.
enum class Stores { kCached, kStreaming };

template <Stores kStores>
VELMORA_INLINE("avx2") void StoreRegister(BYTE* at, __m256i value) noexcept {
  if constexpr (kStores == Stores::kStreaming) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(at), value);
  } else {
    Store256(at, value);
  }
}

// 128 bytes per iteration, then single registers, then a lane.
template <std::size_t kWidth, Stores kStores>
VELMORA_INLINE("avx2")
void ReverseAvx2Body(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kUnroll = 4;
  const __m256i control = Load256(kLaneControl<kWidth>.data());
  std::size_t at = 0;
  for (; at + kUnroll * kYmm <= count; at += kUnroll * kYmm) {
    __m256i v[kUnroll];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) v[k] = Load256(in + at + k * kYmm);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) {
      StoreRegister<kStores>(out + at + k * kYmm, _mm256_shuffle_epi8(v[k], control));
    }
  }
  for (; at + kYmm <= count; at += kYmm) {
    StoreRegister<kStores>(out + at, _mm256_shuffle_epi8(Load256(in + at), control));
  }
  const __m128i laneControl = _mm256_castsi256_si128(control);
  if (at + kLane <= count) {
    Store128(out + at, _mm_shuffle_epi8(Load128(in + at), laneControl));
    at += kLane;
  }
  FinishLocal<kWidth>(in, out, at, count, laneControl);
}

// The input of the register at `at` and the next one, given this one's `own` input and that of
// the one before it, and `between`: the 32 input bytes from 16 before `at` (both halves of which
// were loaded already). Returns the output; `between` moves on to 16 before the next register.
VELMORA_INLINE("avx2")
__m256i Reversed3Register(__m256i own, __m256i next, __m256i& between, __m256i ownControl,
                          __m256i edgeControl) noexcept {
  const __m256i nextBetween = _mm256_permute2x128_si256(own, next, 0x21);
  // Dword 0 of each lane from 16 bytes further on: the 4 bytes after each lane.
  const __m256i edges = _mm256_blend_epi32(between, nextBetween, 0x11);
  between = nextBetween;
  return _mm256_or_si256(_mm256_shuffle_epi8(own, ownControl),
                         _mm256_shuffle_epi8(edges, edgeControl));
}

// Registers, three (one of each phase, 96 bytes) per iteration, then single ones; each
// register's input is loaded once, as the next register's neighbour and then as its own. The
// first register starts a sample, so it needs nothing before the buffer: its lower edge is
// filled with anything (its own input).
template <Stores kStores>
VELMORA_INLINE("avx2")
void Reverse3Avx2Body(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kStep = kPhases * kYmm;
  // Whether the next register's input is in the buffer; the register itself then ends more than
  // 2 bytes before the end, so within the whole samples.
  const auto fits = [count](std::size_t at) { return at + 2 * kYmm <= count; };
  std::size_t at = 0;
  if (fits(at)) {
    __m256i own = Load256(in);
    __m256i between = _mm256_permute2x128_si256(own, own, 0x00);
    if (fits(at + kStep - kYmm)) {
      // The phases of the three registers of an iteration, which every iteration repeats.
      __m256i ownControl[kPhases], edgeControl[kPhases];
      for (std::size_t k = 0; k < kPhases; ++k) {
        const EdgeControl& control = kEdgeControl3[(k * kYmm) % 3];
        ownControl[k] = Load256(control.own.data());
        edgeControl[k] = Load256(control.edges.data());
      }
      for (; fits(at + kStep - kYmm); at += kStep) {
        __m256i next[kPhases];
#pragma GCC unroll 3
        for (std::size_t k = 0; k < kPhases; ++k) next[k] = Load256(in + at + (k + 1) * kYmm);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < kPhases; ++k) {
          StoreRegister<kStores>(out + at + k * kYmm,
                                 Reversed3Register(own, next[k], between, ownControl[k],
                                                   edgeControl[k]));
          own = next[k];
        }
      }
    }
    for (; fits(at); at += kYmm) {
      const EdgeControl& control = kEdgeControl3[at % 3];
      const __m256i next = Load256(in + at + kYmm);
      StoreRegister<kStores>(out + at,
                             Reversed3Register(own, next, between, Load256(control.own.data()),
                                               Load256(control.edges.data())));
      own = next;
    }
  }
  Finish3(in, out, at, count);
}

// The output bytes before the first one that is aligned to `kAlign` and starts a sample, or
// none where no sample starts on such a boundary (2-byte samples at an odd address).
template <std::size_t kWidth, std::size_t kAlign = kYmm>
std::optional<std::size_t> BytesBeforeAligned(const BYTE* out) noexcept {
  const std::size_t toBoundary = (kAlign - reinterpret_cast<std::uintptr_t>(out) % kAlign) % kAlign;
  for (std::size_t head = toBoundary; head < kWidth * kAlign; head += kAlign) {
    if (head % kWidth == 0) return head;
  }
  return std::nullopt;
}

// A large conversion streams its output from the first aligned sample on; the bytes before it
// and the end after the last whole register are stored as usual. The fence orders the
// streaming stores before whatever the caller does next, as ordinary stores would be.
template <std::size_t kWidth, Stores kStores>
VELMORA_INLINE("avx2")
void ReverseAvx2Run(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  if constexpr (kWidth == 3) {
    Reverse3Avx2Body<kStores>(in, out, count);
  } else {
    ReverseAvx2Body<kWidth, kStores>(in, out, count);
  }
}

template <std::size_t kWidth>
VELMORA_TARGET("avx2")
void ReverseAvx2(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  if (count >= kStreamingFrom) {
    if (const std::optional<std::size_t> head = BytesBeforeAligned<kWidth>(out)) {
      ReverseAvx2Run<kWidth, Stores::kCached>(in, out, *head);
      ReverseAvx2Run<kWidth, Stores::kStreaming>(in + *head, out + *head, count - *head);
      _mm_sfence();
      return;
    }
  }
  ReverseAvx2Run<kWidth, Stores::kCached>(in, out, count);
}

// ---- AVX-512 (BW for the byte shuffles and byte masks, VBMI for the 24-bit permutation).

constexpr std::size_t kZmm = 4 * kLane;

// The first `n` bytes of a register (n <= 64), as a byte mask: how the AVX-512 kernels end a
// conversion, with one masked load and store instead of a ladder of smaller ones. Masked-off
// bytes are neither read nor written, so nothing outside the buffers is touched.
VELMORA_INLINE("avx512bw") __mmask64 FirstBytes(std::size_t n) noexcept {
  return n >= kZmm ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

VELMORA_INLINE("avx512bw") __m512i Load512(const BYTE* at) noexcept {
  return _mm512_loadu_si512(at);
}

template <Stores kStores>
VELMORA_INLINE("avx512bw") void StoreZmm(BYTE* at, __m512i value) noexcept {
  if constexpr (kStores == Stores::kStreaming) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(at), value);
  } else {
    _mm512_storeu_si512(at, value);
  }
}

// The last `n` bytes (fewer than a register, from a sample boundary): the whole samples
// reversed, the bytes after them as they are.
template <std::size_t kWidth>
VELMORA_INLINE("avx512bw")
void ReverseZmmEnd(const BYTE* in, BYTE* out, std::size_t n, __m512i control) noexcept {
  const __mmask64 all = FirstBytes(n);
  const __m512i v = _mm512_maskz_loadu_epi8(all, in);
  _mm512_mask_storeu_epi8(out, all,
                          _mm512_mask_shuffle_epi8(v, FirstBytes(n - n % kWidth), v, control));
}

// 256 bytes per iteration (loads first), then single registers, then one masked register.
// Streaming, all go one register at a time: measured at 64 MiB, four loads ahead of four
// streaming stores run about a tenth slower than each load followed by its store.
template <std::size_t kWidth, Stores kStores>
VELMORA_INLINE("avx512bw")
void ReverseAvx512Body(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  constexpr std::size_t kUnroll = kStores == Stores::kCached ? 4 : 1;
  const __m512i control = Load512(kLaneControl<kWidth>.data());
  std::size_t at = 0;
  for (; kUnroll > 1 && at + kUnroll * kZmm <= count; at += kUnroll * kZmm) {
    __m512i v[kUnroll];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) v[k] = Load512(in + at + k * kZmm);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kUnroll; ++k) {
      StoreZmm<kStores>(out + at + k * kZmm, _mm512_shuffle_epi8(v[k], control));
    }
  }
  for (; at + kZmm <= count; at += kZmm) {
    StoreZmm<kStores>(out + at, _mm512_shuffle_epi8(Load512(in + at), control));
  }
  if (at < count) ReverseZmmEnd<kWidth>(in + at, out + at, count - at, control);
}

// 24-bit samples with VBMI's byte permutation across a whole register. A block of three
// registers (192 bytes, 64 samples) starts and ends on sample boundaries, so its output needs
// nothing outside its own input; but each register's output spans 66 input bytes. The first
// and the third take all but one byte from their own input, that one (the far byte of the
// sample they share with the second) from the second's; the second takes two bytes from
// outside its own, one from either neighbour, and permutes from 128 bytes: its own input and
// `edges`, which holds the last 8 input bytes of the first register and the first 56 of the
// third. Each input byte is loaded once.
//
// Measured on a Zen 5 class processor: the two-register permutation costs about three times
// the one-register one, so only the second register uses it; one permutation of the second's
// input serves the missing bytes of the first and the third.
constexpr std::size_t kBlock3 = kPhases * kZmm;

// The input byte, counted from the block's start, at position `at` of the 128 bytes the second
// register permutes from.
constexpr std::size_t SecondTableByte(std::size_t at) {
  constexpr std::size_t kFromFirst = 8;
  if (at < kZmm) return kZmm + at;
  return at < kZmm + kFromFirst ? at - kFromFirst : 2 * kZmm + (at - kZmm - kFromFirst);
}

struct Block3Tables {
  std::array<std::array<BYTE, kZmm>, kPhases> permute;  // each register's control
  std::array<std::uint64_t, kPhases> fromOwn;  // first, third: the bytes from their own input
  std::array<BYTE, kZmm> fromSecond;           // and the rest, from the second's input
};

constexpr Block3Tables kBlock3Tables = [] {
  Block3Tables tables{};
  bool taken[kZmm] = {};
  for (std::size_t k = 0; k < kPhases; ++k) {
    const std::size_t own = k * kZmm;
    for (std::size_t i = 0; i < kZmm; ++i) {
      const std::size_t source = SourceOf(own + i, 3);
      if (k == 1) {
        std::size_t at = 0;
        while (at < 2 * kZmm && SecondTableByte(at) != source) ++at;
        if (at == 2 * kZmm) throw "a byte the second register's table lacks";  // fails the build
        tables.permute[k][i] = BYTE(at);
      } else if (source >= own && source < own + kZmm) {
        tables.permute[k][i] = BYTE(source - own);
        tables.fromOwn[k] |= std::uint64_t{1} << i;
      } else {
        if (source < kZmm || source >= 2 * kZmm || taken[i]) throw "no room for a byte";
        tables.fromSecond[i] = BYTE(source - kZmm);
        taken[i] = true;
      }
    }
  }
  return tables;
}();

// A block from `in` to `out`; with `n` below a block, only its first `n` bytes (from a sample
// boundary), the whole samples reversed and the bytes after them as they are.
template <Stores kStores, bool kPartial>
VELMORA_INLINE("avx512bw,avx512vbmi")
void Reverse3Block(const BYTE* in, BYTE* out, std::size_t n) noexcept {
  const Block3Tables& c = kBlock3Tables;
  __m512i own[kPhases];
  __mmask64 loaded[kPhases] = {};
  if constexpr (kPartial) {
#pragma GCC unroll 3
    for (std::size_t k = 0; k < kPhases; ++k) {
      loaded[k] = FirstBytes(n > k * kZmm ? n - k * kZmm : 0);
      own[k] = _mm512_maskz_loadu_epi8(loaded[k], in + k * kZmm);
    }
  } else {
#pragma GCC unroll 3
    for (std::size_t k = 0; k < kPhases; ++k) {
      own[k] = Load512(in + k * kZmm);
      // Left to itself the compiler loads each register twice, as the operand of each of its
      // two uses, which costs a fifth of the speed where the input is not 64-byte aligned
      // (every such load touches two cache lines). The empty statement keeps the one load.
      __asm__("" : "+v"(own[k]));
    }
  }
  // (The zero-masking forms with every element kept: the plain ones trip GCC 12's
  // uninitialised-use warning inside the intrinsics. They compile to the plain instructions.)
  const __m512i edges = _mm512_maskz_alignr_epi64(0xFF, own[2], own[0], 7);
  const __m512i fromSecond =
      _mm512_maskz_permutexvar_epi8(~__mmask64{0}, Load512(c.fromSecond.data()), own[1]);
  const __m512i reversed[kPhases] = {
      _mm512_mask_permutexvar_epi8(fromSecond, c.fromOwn[0], Load512(c.permute[0].data()), own[0]),
      _mm512_permutex2var_epi8(own[1], Load512(c.permute[1].data()), edges),
      _mm512_mask_permutexvar_epi8(fromSecond, c.fromOwn[2], Load512(c.permute[2].data()), own[2]),
  };
  if constexpr (kPartial) {
    const std::size_t whole = n - n % 3;
#pragma GCC unroll 3
    for (std::size_t k = 0; k < kPhases; ++k) {
      const __mmask64 reversedBytes = FirstBytes(whole > k * kZmm ? whole - k * kZmm : 0);
      _mm512_mask_storeu_epi8(out + k * kZmm, loaded[k],
                              _mm512_mask_blend_epi8(reversedBytes, own[k], reversed[k]));
    }
  } else {
#pragma GCC unroll 3
    for (std::size_t k = 0; k < kPhases; ++k) StoreZmm<kStores>(out + k * kZmm, reversed[k]);
  }
}

// The last `n` bytes where they fit one register (from a sample boundary): its whole samples
// then need nothing outside it, which saves the partial block's other two registers.
VELMORA_INLINE("avx512bw,avx512vbmi")
void Reverse3ZmmEnd(const BYTE* in, BYTE* out, std::size_t n) noexcept {
  const __mmask64 all = FirstBytes(n);
  const __m512i v = _mm512_maskz_loadu_epi8(all, in);
  const __m512i control = Load512(kBlock3Tables.permute[0].data());
  _mm512_mask_storeu_epi8(out, all,
                          _mm512_mask_permutexvar_epi8(v, FirstBytes(n - n % 3), control, v));
}

// Two blocks per iteration, then one, then the rest as one register or a partial block.
template <Stores kStores>
VELMORA_INLINE("avx512bw,avx512vbmi")
void Reverse3Avx512Body(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  std::size_t at = 0;
  for (; at + 2 * kBlock3 <= count; at += 2 * kBlock3) {
    Reverse3Block<kStores, false>(in + at, out + at, kBlock3);
    Reverse3Block<kStores, false>(in + at + kBlock3, out + at + kBlock3, kBlock3);
  }
  if (at + kBlock3 <= count) {
    Reverse3Block<kStores, false>(in + at, out + at, kBlock3);
    at += kBlock3;
  }
  if (count - at > kZmm) {
    Reverse3Block<kStores, true>(in + at, out + at, count - at);
  } else if (at < count) {
    Reverse3ZmmEnd(in + at, out + at, count - at);
  }
}

// As with AVX2, a large conversion streams, from the first output byte that is 64-byte aligned
// and starts a sample. Smaller ones from kAlignOutputFrom on also start there, after one masked
// register or block for the bytes before it.
template <std::size_t kWidth>
VELMORA_TARGET("avx512bw")
void ReverseAvx512(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  if (count >= kAlignOutputFrom) {
    if (const std::optional<std::size_t> head = BytesBeforeAligned<kWidth, kZmm>(out)) {
      ReverseAvx512Body<kWidth, Stores::kCached>(in, out, *head);
      if (count >= kStreamingFrom) {
        ReverseAvx512Body<kWidth, Stores::kStreaming>(in + *head, out + *head, count - *head);
        _mm_sfence();
      } else {
        ReverseAvx512Body<kWidth, Stores::kCached>(in + *head, out + *head, count - *head);
      }
      return;
    }
  }
  ReverseAvx512Body<kWidth, Stores::kCached>(in, out, count);
}

VELMORA_TARGET("avx512bw,avx512vbmi")
void Reverse3Avx512(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  if (count >= kAlignOutputFrom) {
    // 3 and 64 have no common factor: one of the first three boundaries always starts a sample.
    const std::size_t head = *BytesBeforeAligned<3, kZmm>(out);
    Reverse3Avx512Body<Stores::kCached>(in, out, head);
    if (count >= kStreamingFrom) {
      Reverse3Avx512Body<Stores::kStreaming>(in + head, out + head, count - head);
      _mm_sfence();
    } else {
      Reverse3Avx512Body<Stores::kCached>(in + head, out + head, count - head);
    }
    return;
  }
  Reverse3Avx512Body<Stores::kCached>(in, out, count);
}

// The processor is asked with cpuid directly, rather than through the compiler's runtime,
// whose initialiser asks it a dozen questions more when the module loads (each one a trap to
// the hypervisor on a virtual machine) for the three answers needed here.
//
// The processor's word on AVX is not enough: the OS must also save the vector state on a
// context switch, as XCR0 tells (for AVX2 the ymm registers' upper halves; for AVX-512 also
// the opmask registers and all 512 bits of all 32 vector registers); where it does not, the
// instructions fault or lose state.
struct Cpuid {
  unsigned eax, ebx, ecx, edx;
};

Cpuid CpuidOf(unsigned leaf) noexcept {
  Cpuid r{};
  __asm__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0u));
  return r;
}

// The instruction sets the variants use, each with the OS's state saving it needs.
enum Feature : unsigned {
  kSse2Bit = 1u << 1,
  kSsse3Bit = 1u << 2,
  kAvx2Bit = 1u << 3,
  kAvx512BwBit = 1u << 4,    // F and BW (and AVX2)
  kAvx512VbmiBit = 1u << 5,  // all of that and VBMI
};

unsigned AskTheProcessor() noexcept {
  constexpr unsigned kSse2 = 1u << 26;                          // leaf 1, edx
  constexpr unsigned kSsse3 = 1u << 9, kOsxsave = 1u << 27;     // leaf 1, ecx
  constexpr unsigned kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512bw = 1u << 30;  // leaf 7, ebx
  constexpr unsigned kAvx512vbmi = 1u << 1;                                        // leaf 7, ecx
  // XCR0: SSE and AVX state; and the opmask, the upper halves of zmm0-15, zmm16-31.
  constexpr std::uint32_t kYmmState = (1u << 1) | (1u << 2);
  constexpr std::uint32_t kZmmState = kYmmState | (1u << 5) | (1u << 6) | (1u << 7);
  const unsigned highest = CpuidOf(0).eax;
  if (highest < 1) return 0;
  const Cpuid basic = CpuidOf(1);
  unsigned features = 0;
  if (basic.edx & kSse2) features |= kSse2Bit;
  if (basic.ecx & kSsse3) features |= kSsse3Bit;
  if (highest < 7 || !(basic.ecx & kOsxsave)) return features;
  std::uint32_t xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0u));
  const Cpuid extended = CpuidOf(7);
  if ((xcr0 & kYmmState) != kYmmState || !(extended.ebx & kAvx2)) return features;
  features |= kAvx2Bit;
  if ((xcr0 & kZmmState) != kZmmState) return features;
  const unsigned needed = kAvx512f | kAvx512bw;
  if ((extended.ebx & needed) != needed) return features;
  features |= kAvx512BwBit;
  if (extended.ecx & kAvx512vbmi) features |= kAvx512VbmiBit;
  return features;
}

// Cached without a function-local static's guard, for the reason ChosenVariant gives: bit 0
// says the processor was asked, the Feature bits hold its answers.
bool Supports(Feature feature) noexcept {
  static constinit std::atomic<unsigned> cached{0};
  unsigned bits = cached.load(std::memory_order_relaxed);
  if (bits == 0) {
    bits = 1u | AskTheProcessor();
    cached.store(bits, std::memory_order_relaxed);
  }
  return (bits & feature) != 0;
}

bool HasSse2() noexcept { return Supports(kSse2Bit); }
bool HasSsse3() noexcept { return Supports(kSsse3Bit); }
bool HasAvx2() noexcept { return Supports(kAvx2Bit); }
bool HasAvx512Bw() noexcept { return Supports(kAvx512BwBit); }
bool HasAvx512Vbmi() noexcept { return Supports(kAvx512VbmiBit); }

}  // namespace

constinit const Variant kSse2{"sse2", HasSse2, ReverseSse2<2>, Reverse3Sse2, ReverseSse2<4>};
constinit const Variant kSsse3{"ssse3", HasSsse3, ReverseSsse3<2>, Reverse3Ssse3,
                               ReverseSsse3<4>};
constinit const Variant kAvx2{"avx2", HasAvx2, ReverseAvx2<2>, ReverseAvx2<3>, ReverseAvx2<4>};
// Without VBMI, 24-bit samples keep the AVX2 kernel.
constinit const Variant kAvx512Bw{"avx512bw", HasAvx512Bw, ReverseAvx512<2>, ReverseAvx2<3>,
                                  ReverseAvx512<4>};
constinit const Variant kAvx512Vbmi{"avx512vbmi", HasAvx512Vbmi, ReverseAvx512<2>, Reverse3Avx512,
                                    ReverseAvx512<4>};

}  // namespace sample_conversion
#endif
