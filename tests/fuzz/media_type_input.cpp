/*
 * Decodes and encodes one media type record of the fuzz input; both directions keep the same field
 * order and widths, so they must change together.
 */
#include "tests/fuzz/media_type_input.h"

#include <iterator>

FuzzType TakeType(FuzzReader& in) noexcept {
  FuzzType type;
  type.majortype = in.TakeGuid(kTypeGuids, std::size(kTypeGuids));
  type.subtype = in.TakeGuid(kTypeGuids, std::size(kTypeGuids));
  type.formattype = in.TakeGuid(kTypeGuids, std::size(kTypeGuids));
  type.fixedSizeSamples = in.Take<LONG>();
  type.temporalCompression = in.Take<LONG>();
  type.sampleSize = in.Take<ULONG>();
  type.flags = in.Take<std::uint8_t>();
  type.format = in.TakeBytes(in.Take<std::uint16_t>());
  return type;
}

void PutType(FuzzWriter& out, TypeGuid major, TypeGuid sub, TypeGuid format,
             const std::vector<BYTE>& block, std::uint8_t flags) {
  out.PutGuidChoice(major).PutGuidChoice(sub).PutGuidChoice(format);
  // The flags go out as a single byte because Put takes its width from the argument's type.
  out.Put<LONG>(TRUE).Put<LONG>(FALSE).Put<ULONG>(1).Put(flags);
  // The 16-bit length limits a block to 65535 bytes.
  out.Put(static_cast<std::uint16_t>(block.size())).PutBytes(block);
}
