// Internal to the stand-in: UTF-8 and UTF-16 conversion, the one implementation behind the
// code page functions, wsprintfA's %ls, and the registry and mappers' storage of wide names.
//
// The stand-in's ANSI code page is UTF-8. Ill-formed input is replaced, never passed through:
// in UTF-8, each maximal subpart of an ill-formed sequence (the longest prefix of a well-formed
// sequence, or one byte if none) becomes one U+FFFD, as Unicode recommends and as the platform
// converts today; in UTF-16, each unpaired surrogate becomes U+FFFD.
// Surrogates encoded in UTF-8 (ED A0..BF ..) and overlong forms are ill-formed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace standin {

struct ConversionCount {
  std::size_t units = 0;   // output units the whole input converts to
  bool illFormed = false;  // whether any replacement was made
};

// Converts `length` bytes of UTF-8. Writes at most `capacity` units to `out` (which may be
// null when `capacity` is 0) and counts all of them.
ConversionCount Utf8ToUtf16(const char* in, std::size_t length, WCHAR* out,
                            std::size_t capacity) noexcept;

// Converts `length` units of UTF-16. Writes at most `capacity` bytes to `out` (which may be
// null when `capacity` is 0) and counts all of them.
ConversionCount Utf16ToUtf8(const WCHAR* in, std::size_t length, char* out,
                            std::size_t capacity) noexcept;

// Units before the terminator.
std::size_t WideLength(const WCHAR* text) noexcept;

// A terminated wide string as UTF-8 (a null pointer as the empty string). Throws
// std::bad_alloc like any std::string; callers at an interface catch it.
std::string WideToUtf8(const WCHAR* text);

}  // namespace standin
