/*
 * Reads and writes the variable-length parts of the fuzz encoding: byte runs, strings and GUIDs.
 * The readers clamp to what is left before they advance, so truncated input gives shorter or
 * zero-filled values.
 */
#include "tests/fuzz/fuzz_input.h"

#include <algorithm>

#include "platform/guids.h"

std::vector<BYTE> FuzzReader::TakeBytes(std::size_t count) noexcept {
  count = std::min(count, Remaining());
  std::vector<BYTE> bytes(data_ + offset_, data_ + offset_ + count);
  offset_ += count;
  return bytes;
}

std::string FuzzReader::TakeString() noexcept {
  const std::size_t length = std::min<std::size_t>(Take<std::uint8_t>(), Remaining());
  std::string text(reinterpret_cast<const char*>(data_ + offset_), length);
  offset_ += length;
  return text;
}

GUID FuzzReader::TakeGuid(const GUID* palette, std::size_t count) noexcept {
  const std::uint8_t choice = Take<std::uint8_t>();
  // The palette is tried first, so it may hold at most 255 entries if kRawGuid is to stay
  // reachable.
  if (choice < count) return palette[choice];
  if (choice != kRawGuid) return GUID_NULL;
  GUID guid{};
  const std::vector<BYTE> raw = TakeBytes(sizeof(GUID));
  // With fewer than 16 bytes left, the rest of the GUID stays zero.
  if (!raw.empty()) std::memcpy(&guid, raw.data(), raw.size());
  return guid;
}

FuzzWriter& FuzzWriter::PutString(const std::string& text) {
  // The length must fit its one byte, so a text of 300 bytes is cut to 255.
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  Put(static_cast<std::uint8_t>(length));
  bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  return *this;
}

FuzzWriter& FuzzWriter::PutRawGuid(const GUID& guid) {
  Put(kRawGuid);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&guid);
  bytes_.insert(bytes_.end(), raw, raw + sizeof(GUID));
  return *this;
}
