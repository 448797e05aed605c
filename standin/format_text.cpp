// wsprintfA, bounded as the platform's is: the output never exceeds 1024 characters with its
// terminator, so at most 1023 are written and a longer result is cut there. Returns the
// number of characters written, terminator excluded.
//
// A conversion is %[flags][width][.precision][prefix]type, as on the platform:
//   flags      '-' left-justify, '0' pad numbers with zeros, '#' put 0x/0X before hex numbers
//   width      minimum field width; precision: at most that many characters of a string, at
//              least that many digits of a number
//   prefix     'h' ANSI string or character, 16-bit number; 'l' wide string or character,
//              32-bit number (the platform's long is 32 bits); 'I64' 64-bit number
//   type       s (ANSI string; wide with 'l'), S (wide string; ANSI with 'h'), c, C (likewise
//              for one character), d i (signed), u (unsigned), x X (hexadecimal), p (pointer,
//              upper-case hex, zero-padded to its size), %% (a percent sign)
// Wide strings and characters are converted to the ANSI code page (UTF-8), unpaired
// surrogates becoming U+FFFD. A null string prints "(null)". An unknown type prints itself,
// as the platform does; a format ending in '%' ends there. No '*' width and no floating point.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/kernel.h"
#include "standin/unicode_text.h"

namespace {

constexpr int kOutputLimit = 1024;  // characters, terminator included

class BoundedOutput {
 public:
  explicit BoundedOutput(char* buffer) noexcept : buffer_(buffer) {}
  void Put(char c) noexcept {
    if (written_ < kOutputLimit - 1) buffer_[written_++] = c;
  }
  void Put(const char* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) Put(text[i]);
  }
  void Repeat(char c, int count) noexcept {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() noexcept {
    buffer_[written_] = '\0';
    return written_;
  }

 private:
  char* const buffer_;
  int written_ = 0;
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;  // -1: none given
};

// Pads `length` characters of `text` to the field width.
void PutField(BoundedOutput& out, const Conversion& field, const char* text, std::size_t length) {
  const int pad = field.width > int(length) ? field.width - int(length) : 0;
  if (!field.left) out.Repeat(' ', pad);
  out.Put(text, length);
  if (field.left) out.Repeat(' ', pad);
}

void PutAnsiString(BoundedOutput& out, const Conversion& field, const char* text) {
  if (!text) text = "(null)";
  std::size_t length = std::strlen(text);
  if (field.precision >= 0 && std::size_t(field.precision) < length) length = field.precision;
  PutField(out, field, text, length);
}

void PutWideString(BoundedOutput& out, const Conversion& field, const WCHAR* text,
                   std::size_t length) {
  // Converted in pieces, so that no allocation is needed; a piece never ends inside a
  // surrogate pair.
  const std::size_t bytes = standin::Utf16ToUtf8(text, length, nullptr, 0).units;
  const int pad = field.width > int(bytes) ? field.width - int(bytes) : 0;
  if (!field.left) out.Repeat(' ', pad);
  char piece[64];
  std::size_t i = 0;
  while (i < length) {
    std::size_t n = length - i < 16 ? length - i : 16;
    if (n == 16 && text[i + n - 1] >= 0xD800 && text[i + n - 1] <= 0xDBFF) --n;
    const std::size_t made = standin::Utf16ToUtf8(text + i, n, piece, sizeof(piece)).units;
    out.Put(piece, made);
    i += n;
  }
  if (field.left) out.Repeat(' ', pad);
}

void PutNumber(BoundedOutput& out, const Conversion& field, std::uint64_t magnitude, bool negative,
               unsigned base, bool upper, const char* prefix) {
  char digits[32];
  int count = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = symbols[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // A precision of 0 prints nothing for the value 0, as in C.
  if (field.precision == 0 && count == 1 && digits[0] == '0') count = 0;
  const int zeros = field.precision > count ? field.precision - count : 0;
  const int prefixLength = int(std::strlen(prefix)) + (negative ? 1 : 0);
  const int body = prefixLength + zeros + count;
  const int pad = field.width > body ? field.width - body : 0;
  // Zero padding goes between the sign or prefix and the digits; a precision turns it off.
  const bool zeroPad = field.zero && !field.left && field.precision < 0;
  if (!field.left && !zeroPad) out.Repeat(' ', pad);
  if (negative) out.Put('-');
  out.Put(prefix, std::strlen(prefix));
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  while (count > 0) out.Put(digits[--count]);
  if (field.left) out.Repeat(' ', pad);
}

enum class Size { Default, Short, Long, Wide64 };

}  // namespace

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (!buffer) return 0;
  BoundedOutput out(buffer);
  if (!format) return out.Finish();
  va_list args;
  va_start(args, format);
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Conversion field;
    for (;; ++p) {
      if (*p == '-') {
        field.left = true;
      } else if (*p == '0') {
        field.zero = true;
      } else if (*p == '#') {
        field.alternate = true;
      } else {
        break;
      }
    }
    // Widths and precisions beyond the output limit change nothing, so they stop growing.
    while (*p >= '0' && *p <= '9') {
      if (field.width < kOutputLimit) field.width = field.width * 10 + (*p - '0');
      ++p;
    }
    if (*p == '.') {
      ++p;
      field.precision = 0;
      while (*p >= '0' && *p <= '9') {
        if (field.precision < kOutputLimit) field.precision = field.precision * 10 + (*p - '0');
        ++p;
      }
    }
    Size size = Size::Default;
    if (*p == 'h') {
      size = Size::Short;
      ++p;
    } else if (*p == 'l') {
      size = Size::Long;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      size = Size::Wide64;
      p += 3;
    }
    const char type = *p;
    if (type == '\0') break;
    ++p;
    switch (type) {
      case 's':
      case 'S': {
        // Without a prefix, s is the function's own width (ANSI) and S the other one.
        const bool wide = size == Size::Long || (type == 'S' && size != Size::Short);
        if (wide) {
          const WCHAR* text = va_arg(args, const WCHAR*);
          if (!text) {
            PutAnsiString(out, field, nullptr);
            break;
          }
          std::size_t length = standin::WideLength(text);
          if (field.precision >= 0 && std::size_t(field.precision) < length) {
            length = field.precision;
          }
          PutWideString(out, field, text, length);
        } else {
          PutAnsiString(out, field, va_arg(args, const char*));
        }
        break;
      }
      case 'c':
      case 'C': {
        const bool wide = size == Size::Long || (type == 'C' && size != Size::Short);
        const int value = va_arg(args, int);  // both widths are promoted to int
        if (wide) {
          const WCHAR unit = static_cast<WCHAR>(value);
          PutWideString(out, field, &unit, 1);
        } else {
          const char c = static_cast<char>(value);
          PutField(out, field, &c, 1);
        }
        break;
      }
      case 'd':
      case 'i': {
        std::int64_t value = size == Size::Wide64 ? va_arg(args, std::int64_t)
                                                  : std::int64_t{va_arg(args, std::int32_t)};
        if (size == Size::Short) value = static_cast<std::int16_t>(value);
        const std::uint64_t magnitude =
            value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : std::uint64_t(value);
        PutNumber(out, field, magnitude, value < 0, 10, false, "");
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t value = size == Size::Wide64 ? va_arg(args, std::uint64_t)
                                                   : std::uint64_t{va_arg(args, std::uint32_t)};
        if (size == Size::Short) value = static_cast<std::uint16_t>(value);
        const bool hex = type != 'u';
        const char* prefix = hex && field.alternate ? (type == 'X' ? "0X" : "0x") : "";
        PutNumber(out, field, value, false, hex ? 16 : 10, type == 'X', prefix);
        break;
      }
      case 'p': {
        Conversion pointer = field;
        pointer.precision = int(sizeof(void*) * 2);
        PutNumber(out, pointer, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false, 16,
                  true, "");
        break;
      }
      default:
        // '%%' and any unknown type: the character itself.
        out.Put(type);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}
