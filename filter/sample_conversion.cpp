// Depth to converter, and the one-time choice of instruction set behind it.
#include "filter/sample_conversion.h"

#include <atomic>
#include <cstring>

#include "filter/sample_conversion_variants.h"

namespace sample_conversion {
namespace {

void CopyBytes(const BYTE* in, BYTE* out, std::size_t count) noexcept {
  // memcpy's pointers must be non-null even for 0 bytes; ours may be null then.
  if (count != 0) std::memcpy(out, in, count);
}

bool AlwaysSupported() noexcept { return true; }

constexpr Variant kScalar{"scalar", AlwaysSupported, ReverseScalar<2>, ReverseScalar<3>,
                          ReverseScalar<4>};

constexpr const Variant* kVariants[] = {
    &kScalar,
#if defined(__x86_64__) || defined(__i386__)
    &kSse2,
    &kSsse3,
    &kAvx2,
    &kAvx512Bw,
    &kAvx512Vbmi,
#endif
};

const Variant& FastestSupported() noexcept {
  const Variant* fastest = kVariants[0];
  for (const Variant* variant : kVariants) {
    if (variant->isSupported()) fastest = variant;
  }
  return *fastest;
}

}  // namespace

std::span<const Variant* const> Variants() noexcept { return kVariants; }

const Variant& ChosenVariant() noexcept {
  // Not a function-local static: its guard would make the compiler runtime create a mutex that
  // the Windows DLL's runtime never closes, one handle lost per load and unload of the module.
  // Threads that race here compute the same answer, and the variants are constant data, so a
  // relaxed cache is enough.
  static constinit std::atomic<const Variant*> chosen{nullptr};
  const Variant* known = chosen.load(std::memory_order_relaxed);
  if (known == nullptr) {
    known = &FastestSupported();
    chosen.store(known, std::memory_order_relaxed);
  }
  return *known;
}

}  // namespace sample_conversion

SampleConverter ConverterForDepth(LONG bitsPerSample) noexcept {
  using sample_conversion::ChosenVariant;
  switch (bitsPerSample) {
    case 8:
      return sample_conversion::CopyBytes;
    case 16:
      return ChosenVariant().reverse2;
    case 24:
      return ChosenVariant().reverse3;
    case 32:
      return ChosenVariant().reverse4;
    default:
      return nullptr;
  }
}
