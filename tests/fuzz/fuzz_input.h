// How the fuzz targets read their input, and how the seed maker writes inputs they read.
//
// FuzzReader takes values from the front of the input: integers little-endian, zero past the
// end (so every input, however short, reads as some case), byte runs never longer than what is
// left, and GUIDs as a choice from a target's palette of meaningful identifiers or as 16 raw
// bytes. FuzzWriter writes the same encoding, so the seeds of tests/fuzz/corpus are built from
// cases rather than typed in as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/types.h"

// The choice byte that makes TakeGuid read 16 raw bytes.
inline constexpr std::uint8_t kRawGuid = 0xFF;

class FuzzReader {
 public:
  FuzzReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  std::size_t Remaining() const noexcept { return size_ - offset_; }
  bool Empty() const noexcept { return offset_ == size_; }

  template <class T>
  T Take() noexcept {
    static_assert(std::is_integral_v<T>);
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(T) && !Empty(); ++i) {
      value = static_cast<Unsigned>(value | (Unsigned{data_[offset_++]} << (8 * i)));
    }
    return static_cast<T>(value);
  }
  bool TakeFlag() noexcept { return (Take<std::uint8_t>() & 1) != 0; }
  // A value from 0 to limit - 1 (limit from 1 to 256), from one byte.
  unsigned TakeBelow(unsigned limit) noexcept { return Take<std::uint8_t>() % limit; }
  // `count` bytes, or as many as are left.
  std::vector<BYTE> TakeBytes(std::size_t count) noexcept;
  // A length byte, then that many bytes (as many as are left).
  std::string TakeString() noexcept;
  // A choice byte: below `count`, palette[choice]; kRawGuid, 16 raw bytes; anything else
  // GUID_NULL.
  GUID TakeGuid(const GUID* palette, std::size_t count) noexcept;
  // Everything that is left.
  std::vector<BYTE> TakeRest() noexcept { return TakeBytes(Remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

class FuzzWriter {
 public:
  template <class T>
  FuzzWriter& Put(T value) {
    static_assert(std::is_integral_v<T>);
    using Unsigned = std::make_unsigned_t<T>;
    const auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return *this;
  }
  FuzzWriter& PutFlag(bool flag) { return Put<std::uint8_t>(flag ? 1 : 0); }
  FuzzWriter& PutBytes(const std::vector<BYTE>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // What TakeString reads back (at most 255 bytes).
  FuzzWriter& PutString(const std::string& text);
  // The palette entry at `choice`, as TakeGuid reads it.
  FuzzWriter& PutGuidChoice(std::uint8_t choice) { return Put(choice); }
  FuzzWriter& PutRawGuid(const GUID& guid);

  const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};
