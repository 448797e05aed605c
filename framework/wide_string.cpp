/*
 * Walks strings unit by unit to the zero terminator to measure, compare and copy them; string
 * arguments must not be null.
 */
#include "framework/wide_string.h"

#include <cstring>

#include "platform/com_runtime.h"
#include "platform/result_codes.h"

std::size_t WideStringLength(const WCHAR* text) noexcept {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int CompareWideStrings(const WCHAR* a, const WCHAR* b) noexcept {
  // Testing only a for its end is enough: if b ends first, the units differ.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<std::uint16_t>(*a)) -
         static_cast<int>(static_cast<std::uint16_t>(*b));
}

WCHAR* CopyWideStringBounded(WCHAR* destination, const WCHAR* source,
                             std::size_t capacity) noexcept {
  if (capacity == 0) return destination;
  std::size_t i = 0;
  // One unit is kept for the terminator: capacity 3 turns "Out" into "Ou".
  for (; i + 1 < capacity && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

HRESULT CopyWideStringToTaskMem(const WCHAR* source, WCHAR** out) noexcept {
  if (!out) return E_POINTER;
  // The extra unit makes memcpy carry the terminator: "In" takes 3 units, 6 bytes.
  const std::size_t units = WideStringLength(source) + 1;
  *out = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, source, units * sizeof(WCHAR));
  return S_OK;
}
