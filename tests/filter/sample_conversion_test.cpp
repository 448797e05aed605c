// The sample converters against a plain reference: every variant this processor runs (SSE2 to
// AVX-512; the others are skipped) and the dispatched ones, at every depth, at every length
// through the unrolled blocks and a few large ones, with both pointers at offsets that miss and
// hit 16-, 32- and 64-byte boundaries.
#include "filter/sample_conversion.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "filter/sample_conversion_variants.h"

namespace {

struct ConverterCase {
  std::string name;
  SampleConverter convert;
  std::size_t width;  // bytes per sample
  bool supported;
};

void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }

std::vector<ConverterCase> AllConverters() {
  std::vector<ConverterCase> cases;
  for (LONG depth : {8, 16, 24, 32}) {
    cases.push_back({"dispatched_" + std::to_string(depth) + "bit", ConverterForDepth(depth),
                     std::size_t(depth / 8), true});
  }
  for (const sample_conversion::Variant* variant : sample_conversion::Variants()) {
    const bool supported = variant->isSupported();
    const std::string isa = variant->isa;
    cases.push_back({isa + "_16bit", variant->reverse2, 2, supported});
    cases.push_back({isa + "_24bit", variant->reverse3, 3, supported});
    cases.push_back({isa + "_32bit", variant->reverse4, 4, supported});
  }
  return cases;
}

std::vector<std::size_t> Lengths() {
  // Every length up to past two unrolled iterations of the widest kernels with their heads and
  // tails (the 24-bit AVX2 kernel does 32 bytes as lanes, then 96 per iteration, then single
  // registers, lanes and the last partial lane; the 16- and 32-bit AVX-512 ones 256 bytes per
  // iteration, then registers, then one masked register), so every way one loop hands over to
  // the next is met at every phase.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) lengths.push_back(n);
  // The 24-bit AVX-512 kernel does two 192-byte blocks per iteration, then one, then the rest as
  // a register (up to 64 bytes) or a partial block: around one and two iterations with the
  // single block after them, each with no rest, a register's rest and a partial block's.
  for (std::size_t n : {575, 576, 577, 639, 640, 641, 767, 768, 769, 959, 960, 961, 1023, 1025}) {
    lengths.push_back(n);
  }
  // A page as in the benchmark, and 64 KiB plus a tail that is no whole sample of any depth.
  lengths.insert(lengths.end(), {4095, 4096, 4097, 65536 + 7});
  return lengths;
}

struct Offsets {
  std::size_t in;
  std::size_t out;  // each from a 64-byte boundary
};
constexpr Offsets kOffsets[] = {{0, 0},  {0, 1},   {1, 0},   {1, 1},  {3, 13},  {15, 16},
                                {16, 15}, {31, 2}, {32, 32}, {33, 63}, {7, 57}, {48, 16}};

// `size` bytes at a chosen offset from a 64-byte boundary, between guard bytes. Under
// AddressSanitizer the guards are poisoned too, so a stray read is reported as well as a
// stray write (before the data, only from the 8-byte granule below it). Input and output
// use different guard bytes: a kernel that copies past the input's end into the output's
// guard must not write back the very value the guard holds.
class GuardedBuffer {
 public:
  static constexpr std::size_t kGuard = 64;

  GuardedBuffer(std::size_t size, std::size_t offset, BYTE guard)
      : storage_(63 + kGuard + offset + size + kGuard, guard), size_(size), guard_(guard) {
    const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
    data_ = storage_.data() + ((64 - base % 64) % 64) + kGuard + offset;
    ASAN_POISON_MEMORY_REGION(storage_.data(), data_ - storage_.data());
    ASAN_POISON_MEMORY_REGION(data_ + size_, End() - (data_ + size_));
  }
  ~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size()); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  BYTE* data() { return data_; }
  bool Holds(const std::vector<BYTE>& bytes) const {
    return bytes.size() == size_ && std::equal(bytes.begin(), bytes.end(), data_);
  }
  // Where the contents first differ from `bytes` (of the same size), for a failure message.
  std::string FirstDifference(const std::vector<BYTE>& bytes) const {
    const auto at = std::mismatch(bytes.begin(), bytes.end(), data_).first;
    return "first wrong byte at " + std::to_string(at - bytes.begin());
  }

  bool GuardsIntact() {
    ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
    auto isGuard = [this](BYTE b) { return b == guard_; };
    return std::all_of(storage_.data(), data_, isGuard) &&
           std::all_of(data_ + size_, End(), isGuard);
  }

 private:
  BYTE* End() { return storage_.data() + storage_.size(); }

  std::vector<BYTE> storage_;
  std::size_t size_;
  BYTE guard_;
  BYTE* data_;
};

// Each sample reversed with std::reverse, the tail left as it is.
std::vector<BYTE> Reference(std::vector<BYTE> bytes, std::size_t width) {
  for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
    std::reverse(bytes.begin() + at, bytes.begin() + at + width);
  }
  return bytes;
}

class SampleConverterTest : public testing::TestWithParam<ConverterCase> {};

// Consecutive bytes differ and no byte repeats within a sample, so a byte in the wrong place
// shows.
std::vector<BYTE> InputOf(std::size_t count) {
  std::vector<BYTE> input(count);
  for (std::size_t at = 0; at < count; ++at) input[at] = BYTE(at * 151 + 17 + (at >> 8));
  return input;
}

// Converts `input` with it and the output at the given offsets and checks the result against
// `expected`, the input unchanged and the guards around both intact.
void ExpectConverts(const ConverterCase& c, const std::vector<BYTE>& input, Offsets offsets,
                    const std::vector<BYTE>& expected) {
  const std::size_t count = input.size();
  GuardedBuffer in(count, offsets.in, 0x5A);
  std::copy(input.begin(), input.end(), in.data());
  GuardedBuffer out(count, offsets.out, 0xA5);

  c.convert(in.data(), out.data(), count);

  const std::string where = "count " + std::to_string(count) + ", in at +" +
                            std::to_string(offsets.in) + ", out at +" + std::to_string(offsets.out);
  ASSERT_TRUE(out.Holds(expected)) << out.FirstDifference(expected) << ", " << where;
  ASSERT_TRUE(in.Holds(input)) << "input changed, " << in.FirstDifference(input) << ", " << where;
  ASSERT_TRUE(out.GuardsIntact()) << "wrote outside the output, " << where;
  ASSERT_TRUE(in.GuardsIntact()) << "wrote around the input, " << where;
}

TEST_P(SampleConverterTest, MatchesReferenceAtEveryLengthAndAlignment) {
  const ConverterCase& c = GetParam();
  if (!c.supported) GTEST_SKIP() << "this processor lacks " << c.name;
  ASSERT_NE(c.convert, nullptr);
  c.convert(nullptr, nullptr, 0);

  for (std::size_t count : Lengths()) {
    const std::vector<BYTE> input = InputOf(count);
    const std::vector<BYTE> expected = Reference(input, c.width);
    for (Offsets offsets : kOffsets) {
      ASSERT_NO_FATAL_FAILURE(ExpectConverts(c, input, offsets, expected));
    }
  }
}

// From kAlignOutputFrom bytes on, the AVX-512 kernels first convert the bytes before the first
// 64-byte aligned output sample: at every output offset in a line (so every such head, and
// none for 2-byte samples at an odd address), with the aligned rest ending in each way a rest
// can end.
TEST_P(SampleConverterTest, MatchesReferenceFromEveryOutputOffsetOnceLargeEnoughToAlign) {
  const ConverterCase& c = GetParam();
  if (!c.supported) GTEST_SKIP() << "this processor lacks " << c.name;
  constexpr std::size_t kFrom = sample_conversion::kAlignOutputFrom;
  for (std::size_t count : {kFrom - 1, kFrom, kFrom + 1, kFrom + 2, kFrom + 64, kFrom + 191,
                            kFrom + 192 + 128}) {
    const std::vector<BYTE> input = InputOf(count);
    const std::vector<BYTE> expected = Reference(input, c.width);
    for (std::size_t out = 0; out < 64; ++out) {
      for (std::size_t in : {std::size_t{0}, std::size_t{37}}) {
        ASSERT_NO_FATAL_FAILURE(ExpectConverts(c, input, {in, out}, expected));
      }
    }
  }
}

// Conversions large enough to stream their output: the part before the first aligned sample,
// the streamed middle and the end all land where they belong, and an output that no sample
// start can align (odd, for 16 bits) is still converted.
TEST_P(SampleConverterTest, MatchesReferenceWhenLargeEnoughToStream) {
  const ConverterCase& c = GetParam();
  if (!c.supported) GTEST_SKIP() << "this processor lacks " << c.name;
  constexpr Offsets kLargeOffsets[] = {{0, 0}, {5, 1}, {3, 18}, {2, 36}};
  for (std::size_t count : {sample_conversion::kStreamingFrom,
                            sample_conversion::kStreamingFrom + 95}) {
    const std::vector<BYTE> input = InputOf(count);
    const std::vector<BYTE> expected = Reference(input, c.width);
    for (Offsets offsets : kLargeOffsets) {
      ASSERT_NO_FATAL_FAILURE(ExpectConverts(c, input, offsets, expected));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, SampleConverterTest, testing::ValuesIn(AllConverters()),
                         [](const testing::TestParamInfo<ConverterCase>& info) {
                           return info.param.name;
                         });

TEST(ConverterForDepthTest, OtherDepthsHaveNoConverter) {
  for (LONG depth : {0,  1,  4,  7,  9,  12, 15,  17,  20,  23,        25,
                     31, 33, 40, 48, 64, -8, -16, -24, -32, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ConverterForDepth(depth), nullptr) << depth << " bits";
  }
}

// The x86 variants ask the processor and the OS's saved state (XCR0) themselves; the
// compiler's runtime asks the same questions (the instruction sets, and whether the OS saves
// the ymm registers, and the opmask and all of every zmm register), so the two must agree on
// every machine.
TEST(ConverterForDepthTest, X86VariantsAreSupportedExactlyWhereTheRuntimeSaysSo) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  EXPECT_EQ(sample_conversion::kSse2.isSupported(), __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(sample_conversion::kSsse3.isSupported(), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(sample_conversion::kAvx2.isSupported(), __builtin_cpu_supports("avx2") != 0);
  const bool bw = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                  __builtin_cpu_supports("avx512bw");
  const bool vbmi = bw && __builtin_cpu_supports("avx512vbmi");
  EXPECT_EQ(sample_conversion::kAvx512Bw.isSupported(), bw);
  EXPECT_EQ(sample_conversion::kAvx512Vbmi.isSupported(), vbmi);
  RecordProperty("avx512bw", bw ? "yes" : "no");
  RecordProperty("avx512vbmi", vbmi ? "yes" : "no");
#else
  GTEST_SKIP() << "no x86 variants in this build";
#endif
}

TEST(ConverterForDepthTest, DispatchesToTheFastestSupportedVariant) {
  const sample_conversion::Variant* fastest = nullptr;
  for (const sample_conversion::Variant* variant : sample_conversion::Variants()) {
    if (variant->isSupported()) fastest = variant;
  }
  ASSERT_NE(fastest, nullptr);
  RecordProperty("isa", fastest->isa);
  EXPECT_EQ(ConverterForDepth(16), fastest->reverse2) << fastest->isa;
  EXPECT_EQ(ConverterForDepth(24), fastest->reverse3) << fastest->isa;
  EXPECT_EQ(ConverterForDepth(32), fastest->reverse4) << fastest->isa;
}

}  // namespace
