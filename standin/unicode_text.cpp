// UTF-8 and UTF-16 conversion (see unicode_text.h).
#include "standin/unicode_text.h"

namespace standin {
namespace {

// Converts text both ways between UTF-8 and UTF-16, one code point at a time. Both directions
// write through a local put, which stores a unit only while there is room but counts it
// regardless. A call with capacity 0 therefore measures, and a second call with a buffer of that
// size fills it, which is how WideToUtf8 works. The two converters go by the given length: a zero
// unit is converted like any other and no terminator is added.
constexpr char32_t kReplacement = 0xFFFD;

// One code point decoded from UTF-8, and how many bytes it took. An ill-formed sequence takes
// its maximal subpart and decodes to U+FFFD.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool illFormed;
};

// Needs at least one available byte, as the lead is read unchecked. The returned length is at
// least 1, so the caller's loop advances.
Decoded DecodeUtf8(const unsigned char* in, std::size_t available) noexcept {
  const unsigned char lead = in[0];
  if (lead < 0x80) return {lead, 1, false};
  // The sequence length a lead byte announces and the range its first continuation byte must
  // fall in (narrower after E0, ED, F0 and F4, which excludes overlong forms, surrogates and
  // code points above U+10FFFF).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, true};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // The input ends inside the sequence: E2 82 with nothing after it gives one U+FFFD of length
    // 2.
    if (k >= available) return {kReplacement, k, true};
    const unsigned char next = in[k];
    // The offending byte is not consumed, so it is decoded next as a lead: E2 41 gives U+FFFD,
    // then 'A'.
    if (next < low || next > high) return {kReplacement, k, true};
    value = (value << 6) | (next & 0x3F);
    // Later continuation bytes have the full range; keeping E0's lower bound of A0 would reject E0
    // A0 80, which is U+0800.
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, false};
}

}  // namespace

ConversionCount Utf8ToUtf16(const char* in, std::size_t length, WCHAR* out,
                            std::size_t capacity) noexcept {
  ConversionCount count;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  auto put = [&](char16_t unit) {
    if (count.units < capacity) out[count.units] = unit;
    ++count.units;
  };
  std::size_t i = 0;
  while (i < length) {
    const Decoded d = DecodeUtf8(bytes + i, length - i);
    i += d.length;
    count.illFormed |= d.illFormed;
    if (d.codePoint >= 0x10000) {
      // For U+1F600, v is 0xF600, which gives the pair D83D DE00.
      const char32_t v = d.codePoint - 0x10000;
      put(static_cast<char16_t>(0xD800 + (v >> 10)));
      put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put(static_cast<char16_t>(d.codePoint));
    }
  }
  return count;
}

ConversionCount Utf16ToUtf8(const WCHAR* in, std::size_t length, char* out,
                            std::size_t capacity) noexcept {
  ConversionCount count;
  auto put = [&](char32_t byte) {
    if (count.units < capacity) out[count.units] = static_cast<char>(byte);
    ++count.units;
  };
  std::size_t i = 0;
  while (i < length) {
    char32_t cp = in[i++];
    // A high surrogate joins only a low one directly after it. Otherwise it alone is replaced, and
    // the unit after it is read afresh.
    if (cp >= 0xD800 && cp <= 0xDBFF && i < length && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
      count.illFormed = true;
    }
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }
  return count;
}

std::size_t WideLength(const WCHAR* text) noexcept {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::string WideToUtf8(const WCHAR* text) {
  if (!text) return {};
  const std::size_t length = WideLength(text);
  std::string result(Utf16ToUtf8(text, length, nullptr, 0).units, '\0');
  Utf16ToUtf8(text, length, result.data(), result.size());
  return result;
}

}  // namespace standin
