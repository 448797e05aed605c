// The code page functions and lstrlenA. The ANSI code page is UTF-8 (code page 65001), so
// CP_ACP and CP_UTF8 follow the same rules, the platform's for 65001: no flags but the
// ill-formed-input one, no default character; ill-formed input is replaced (unicode_text.h)
// unless that flag asks for a failure with ERROR_NO_UNICODE_TRANSLATION. A size query (output
// capacity 0) counts the whole output; an output that does not fit fails with
// ERROR_INSUFFICIENT_BUFFER and holds nothing meaningful. Input of length -1 is terminated,
// and its terminator is converted and counted.
#include <climits>
#include <cstring>

#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/unicode_text.h"

namespace {

bool IsUtf8CodePage(UINT codePage) noexcept { return codePage == CP_ACP || codePage == CP_UTF8; }

int Fail(LONG error) noexcept {
  SetLastError(static_cast<DWORD>(error));
  return 0;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inLength, LPWSTR out,
                               int outCapacity) {
  if (!IsUtf8CodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (!in || inLength == 0 || inLength < -1 || outCapacity < 0 || (outCapacity > 0 && !out)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::size_t length = inLength == -1 ? std::strlen(in) + 1 : std::size_t(inLength);
  const standin::ConversionCount needed = standin::Utf8ToUtf16(in, length, nullptr, 0);
  if (needed.illFormed && (flags & MB_ERR_INVALID_CHARS)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  // A byte never yields more than one unit, so the count fits in an int like the input.
  if (outCapacity == 0) return static_cast<int>(needed.units);
  if (needed.units > std::size_t(outCapacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  standin::Utf8ToUtf16(in, length, out, needed.units);
  return static_cast<int>(needed.units);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inLength, LPSTR out,
                               int outCapacity, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!IsUtf8CodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
  if (!in || inLength == 0 || inLength < -1 || outCapacity < 0 || (outCapacity > 0 && !out)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::size_t length = inLength == -1 ? standin::WideLength(in) + 1 : std::size_t(inLength);
  const standin::ConversionCount needed = standin::Utf16ToUtf8(in, length, nullptr, 0);
  if (needed.illFormed && (flags & WC_ERR_INVALID_CHARS)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  // A unit yields at most three bytes, so a long input can need more than an int holds.
  if (needed.units > std::size_t(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (outCapacity == 0) return static_cast<int>(needed.units);
  if (needed.units > std::size_t(outCapacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  standin::Utf16ToUtf8(in, length, out, needed.units);
  return static_cast<int>(needed.units);
}

int WINAPI lstrlenA(LPCSTR text) {
  if (!text) return 0;
  const std::size_t length = std::strlen(text);
  return length > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(length);
}
