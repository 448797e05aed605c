// The kernel's text functions: code page conversion with the ANSI code page being UTF-8,
// lstrlenA, and wsprintfA bounded at 1024 characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/result_codes.h"

namespace {

using namespace std::string_literals;

// Runs tables of rows through the two conversion functions and wsprintfA, and compares the count,
// the text and the last error with each row. A conversion that should succeed is called first with
// no buffer to learn its size, then with exactly that much room, then, if that leaves at least one
// unit, with one unit too little. The last error outlives a call, so it is reset before a call
// whose error is checked. Output buffers start full of '#', so a write past the allowed end shows,
// and so does an absent terminator.
constexpr char16_t kReplacement = 0xFFFD;

// One conversion from UTF-8 to UTF-16. When error is not ERROR_SUCCESS, expected is not looked at,
// because the test leaves the row after the sizing call.
struct ToWide {
  const char* what;
  std::string input;
  // With -1 the function finds the end itself and converts the terminator too, so "abc" gives 4
  // units where an explicit length of 3 gives 3.
  bool terminated;  // passed with length -1
  DWORD flags;
  std::u16string expected;
  LONG error;  // ERROR_SUCCESS for a conversion
};

// Ill-formed input gives one replacement for each longest piece that could still have begun a
// valid sequence. E2 82 before 'z' is such a piece, so two bytes give one replacement. In E0 80 AF
// the 80 may not follow E0, so E0 stands alone and the two stray continuation bytes follow, which
// makes three. The s suffix on u"abc\0" keeps the embedded terminator, which a plain literal would
// lose on its way into a u16string.
const ToWide kToWide[] = {
    {"ASCII", "abc", false, 0, u"abc", ERROR_SUCCESS},
    {"terminated input brings its terminator", "abc", true, 0, u"abc\0"s, ERROR_SUCCESS},
    {"two bytes", "\xC3\xA9", false, 0, u"\u00E9", ERROR_SUCCESS},
    {"three bytes", "\xE2\x82\xAC", false, 0, u"\u20AC", ERROR_SUCCESS},
    {"four bytes make a surrogate pair", "\xF0\x9F\x8E\xB5", false, 0, u"\U0001F3B5",
     ERROR_SUCCESS},
    {"a lone continuation byte", "a\x80z", false, 0, {u'a', kReplacement, u'z'}, ERROR_SUCCESS},
    {"a cut sequence is one replacement",
     "\xE2\x82z",
     false,
     0,
     {kReplacement, u'z'},
     ERROR_SUCCESS},
    {"a cut sequence at the end", "\xF0\x9F\x8E", false, 0, {kReplacement}, ERROR_SUCCESS},
    {"an overlong form, one per byte",
     "\xC0\xAF",
     false,
     0,
     {kReplacement, kReplacement},
     ERROR_SUCCESS},
    {"a three-byte overlong form, one per byte",
     "\xE0\x80\xAF",
     false,
     0,
     {kReplacement, kReplacement, kReplacement},
     ERROR_SUCCESS},
    {"an encoded surrogate, one per byte",
     "\xED\xA0\x80",
     false,
     0,
     {kReplacement, kReplacement, kReplacement},
     ERROR_SUCCESS},
    {"beyond U+10FFFF",
     "\xF4\x90\x80\x80",
     false,
     0,
     {kReplacement, kReplacement, kReplacement, kReplacement},
     ERROR_SUCCESS},
    {"a byte that never appears", "\xFF", false, 0, {kReplacement}, ERROR_SUCCESS},
    {"ill-formed, asked to fail", "a\x80", false, MB_ERR_INVALID_CHARS, u"",
     ERROR_NO_UNICODE_TRANSLATION},
    {"well-formed, asked to fail", "\xC3\xA9", false, MB_ERR_INVALID_CHARS, u"\u00E9",
     ERROR_SUCCESS},
};

TEST(MultiByteToWideChar, ConvertsUtf8ForBothCodePagesAndReplacesWhatIsIllFormed) {
  // The ANSI code page is UTF-8 here, so both identifiers must give the same answer for each row.
  for (const UINT codePage : {CP_ACP, CP_UTF8}) {
    for (const ToWide& c : kToWide) {
      SCOPED_TRACE(std::string(c.what) + (codePage == CP_ACP ? " (CP_ACP)" : " (CP_UTF8)"));
      // The explicit length is in bytes and leaves the terminator out. The -1 case relies on
      // c_str() ending in a zero.
      const int length = c.terminated ? -1 : int(c.input.size());
      SetLastError(0);
      // A capacity of 0 asks only for the size needed, in WCHARs and not in bytes: the four-byte
      // row needs 2.
      const int needed =
          MultiByteToWideChar(codePage, c.flags, c.input.c_str(), length, nullptr, 0);
      // Under MB_ERR_INVALID_CHARS the sizing call itself must already refuse ill-formed input, so
      // there is no size to go on with.
      if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), DWORD(c.error));
        continue;
      }
      // A wrong size has to stop the test, since the buffer and the capacities below are computed
      // from it.
      ASSERT_EQ(needed, int(c.expected.size()));
      // One unit more than the call is told about; it must still be '#' afterwards, even when the
      // input brought its own terminator.
      std::vector<WCHAR> out(needed + 1, u'#');
      EXPECT_EQ(MultiByteToWideChar(codePage, c.flags, c.input.c_str(), length, out.data(), needed),
                needed);
      EXPECT_EQ(std::u16string(out.data(), needed), c.expected);
      EXPECT_EQ(out[needed], u'#');
      // With needed at 1, as for the lone FF byte, needed - 1 would be 0. That is a sizing call,
      // which succeeds, and not a buffer that is too short.
      if (needed > 1) {
        SetLastError(0);
        EXPECT_EQ(
            MultiByteToWideChar(codePage, c.flags, c.input.c_str(), length, out.data(), needed - 1),
            0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
      }
    }
  }
}

// Arguments of a call that must return 0. Each row breaks a single rule and keeps the rest valid,
// so the error can be traced to that rule.
struct BadCall {
  const char* what;
  UINT codePage;
  DWORD flags;
  bool nullInput;
  int length;
  int capacity;
  bool nullOutput;
  LONG error;
};

TEST(MultiByteToWideChar, RefusesWhatItCannotDo) {
  // A null output is refused only together with room: capacity 4 and no buffer is an error, while
  // capacity 0 and no buffer is the sizing call used above. A length of -1 has a meaning, so the
  // first invalid negative length is -2.
  const BadCall kCalls[] = {
      {"another code page", 1252, 0, false, 1, 4, false, ERROR_INVALID_PARAMETER},
      {"a flag for other code pages", CP_UTF8, 0x1, false, 1, 4, false, ERROR_INVALID_FLAGS},
      {"no input", CP_ACP, 0, true, 1, 4, false, ERROR_INVALID_PARAMETER},
      {"an input length of 0", CP_ACP, 0, false, 0, 4, false, ERROR_INVALID_PARAMETER},
      {"an input length below -1", CP_ACP, 0, false, -2, 4, false, ERROR_INVALID_PARAMETER},
      {"a negative capacity", CP_ACP, 0, false, 1, -1, false, ERROR_INVALID_PARAMETER},
      {"room but no output", CP_ACP, 0, false, 1, 4, true, ERROR_INVALID_PARAMETER},
  };
  for (const BadCall& c : kCalls) {
    // Four units match the largest capacity in the rows, and "a" needs one, so lack of room cannot
    // be the cause of a refusal.
    WCHAR out[4];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.nullInput ? nullptr : "a", c.length,
                                  c.nullOutput ? nullptr : out, c.capacity),
              0)
        << c.what;
    EXPECT_EQ(GetLastError(), DWORD(c.error)) << c.what;
  }
}

// The reverse direction, with the same rules as ToWide: terminated passes -1, and expected counts
// only when error is ERROR_SUCCESS.
struct ToNarrow {
  const char* what;
  std::u16string input;
  bool terminated;
  DWORD flags;
  std::string expected;
  LONG error;
};

const ToNarrow kToNarrow[] = {
    {"ASCII", u"abc", false, 0, "abc", ERROR_SUCCESS},
    {"terminated input brings its terminator", u"abc", true, 0, "abc\0"s, ERROR_SUCCESS},
    {"two bytes", u"\u00E9", false, 0, "\xC3\xA9", ERROR_SUCCESS},
    {"three bytes", u"\u20AC", false, 0, "\xE2\x82\xAC", ERROR_SUCCESS},
    {"a surrogate pair makes four bytes", u"\U0001F3B5", false, 0, "\xF0\x9F\x8E\xB5",
     ERROR_SUCCESS},
    {"a lone high surrogate",
     {u'a', char16_t(0xD800), u'z'},
     false,
     0,
     "a\xEF\xBF\xBDz",
     ERROR_SUCCESS},
    {"a lone low surrogate", {char16_t(0xDC00)}, false, 0, "\xEF\xBF\xBD", ERROR_SUCCESS},
    {"a pair in the wrong order",
     {char16_t(0xDFB5), char16_t(0xD83C)},
     false,
     0,
     "\xEF\xBF\xBD\xEF\xBF\xBD",
     ERROR_SUCCESS},
    {"ill-formed, asked to fail",
     {char16_t(0xD800)},
     false,
     WC_ERR_INVALID_CHARS,
     "",
     ERROR_NO_UNICODE_TRANSLATION},
};

TEST(WideCharToMultiByte, ConvertsToUtf8ForBothCodePagesAndReplacesUnpairedSurrogates) {
  for (const UINT codePage : {CP_ACP, CP_UTF8}) {
    for (const ToNarrow& c : kToNarrow) {
      SCOPED_TRACE(std::string(c.what) + (codePage == CP_ACP ? " (CP_ACP)" : " (CP_UTF8)"));
      const int length = c.terminated ? -1 : int(c.input.size());
      SetLastError(0);
      // The size is in bytes here. The two trailing nulls are the default character and the flag
      // for its use, and UTF-8 accepts neither.
      const int needed = WideCharToMultiByte(codePage, c.flags, c.input.c_str(), length, nullptr, 0,
                                             nullptr, nullptr);
      if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), DWORD(c.error));
        continue;
      }
      ASSERT_EQ(needed, int(c.expected.size()));
      std::string out(needed + 1, '#');
      EXPECT_EQ(WideCharToMultiByte(codePage, c.flags, c.input.c_str(), length, out.data(), needed,
                                    nullptr, nullptr),
                needed);
      EXPECT_EQ(out.substr(0, needed), c.expected);
      EXPECT_EQ(out[needed], '#');
      // No guard for a size of 1 as in the wide test: the shortest expected output is two bytes,
      // so the capacity here stays at 1 or more. A row with a one-byte result would turn this into
      // a sizing call.
      SetLastError(0);
      EXPECT_EQ(WideCharToMultiByte(codePage, c.flags, c.input.c_str(), length, out.data(),
                                    needed - 1, nullptr, nullptr),
                0);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

TEST(WideCharToMultiByte, TakesNoDefaultCharacterAndNoOtherFlags) {
  char out[8];
  // Only its address matters: a non-null pointer is what the second row must be refused for.
  BOOL used = FALSE;
  struct Case {
    const char* what;
    DWORD flags;
    const char* defaultChar;
    BOOL* usedDefault;
    LONG error;
  };
  const Case kCases[] = {
      {"a default character", 0, "?", nullptr, ERROR_INVALID_PARAMETER},
      {"asking whether it was used", 0, nullptr, &used, ERROR_INVALID_PARAMETER},
      {"a flag for other code pages", 0x400, nullptr, nullptr, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    // Eight bytes are plenty for "a", so a refusal can only come from the flags or the two last
    // arguments.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, c.flags, u"a", 1, out, 8, c.defaultChar, c.usedDefault),
              0)
        << c.what;
    EXPECT_EQ(GetLastError(), DWORD(c.error)) << c.what;
  }
}

// Bytes are counted, not characters: the two bytes C3 A9 are one letter but give 2.
TEST(LstrlenA, CountsBytesAndTakesNullAsEmpty) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("Velmora"), 7);
  EXPECT_EQ(lstrlenA("\xC3\xA9"), 2);
}

// A variadic call cannot be kept as data, so each row holds the call itself. The lambdas capture
// nothing and therefore convert to a plain function pointer.
struct Formatted {
  const char* what;
  int (*format)(char* buffer);
  std::string expected;
};

// At namespace scope, so that a lambda without captures can still use it.
const WCHAR kBraced[] = u"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}";

// Some results follow from argument widths: %hd keeps the low 16 bits, so 70000 prints as 70000 -
// 65536 = 4464. A width counts the sign, so %05d of -42 is "-0042" with two zeros. An unknown type
// loses its percent sign and prints its letter, and a lone percent at the end prints nothing.
const Formatted kFormatted[] = {
    {"plain text", [](char* b) { return wsprintfA(b, "Velmora"); }, "Velmora"},
    {"%s", [](char* b) { return wsprintfA(b, "[%s]", "text"); }, "[text]"},
    {"%hs", [](char* b) { return wsprintfA(b, "%hs", "narrow"); }, "narrow"},
    {"%ls becomes the ANSI code page",
     [](char* b) { return wsprintfA(b, "%ls", u"\u00E9t\u00E9"); }, "\xC3\xA9t\xC3\xA9"},
    {"%S is wide", [](char* b) { return wsprintfA(b, "%S", u"wide"); }, "wide"},
    {"the class key's pattern", [](char* b) { return wsprintfA(b, "CLSID\\%ls", kBraced); },
     "CLSID\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}"},
    {"a lone surrogate in %ls",
     [](char* b) {
       const WCHAR text[] = {u'a', char16_t(0xD800), 0};
       return wsprintfA(b, "%ls", text);
     },
     "a\xEF\xBF\xBD"},
    {"null strings",
     [](char* b) {
       // The casts give each argument the pointer type its conversion reads; a bare nullptr would
       // pass through the ellipsis as a void pointer.
       return wsprintfA(b, "%s|%ls", static_cast<const char*>(nullptr),
                        static_cast<const WCHAR*>(nullptr));
     },
     "(null)|(null)"},
    {"signed", [](char* b) { return wsprintfA(b, "%d %i", -42, 2147483647); }, "-42 2147483647"},
    {"the most negative", [](char* b) { return wsprintfA(b, "%d", INT32_MIN); }, "-2147483648"},
    {"unsigned", [](char* b) { return wsprintfA(b, "%u", 4294967295u); }, "4294967295"},
    {"hexadecimal", [](char* b) { return wsprintfA(b, "%x %X %#x %#X", 0xBEEF, 0xBEEF, 255, 255); },
     "beef BEEF 0xff 0XFF"},
    // The platform's long is 32 bits: %lu and %ld take LONG and ULONG.
    {"long is 32 bits",
     [](char* b) {
       return wsprintfA(b, "%lu %ld %lx", ULONG(0x80070002u), LONG(-1), ULONG(0x200000));
     },
     "2147942402 -1 200000"},
    {"64 bits", [](char* b) { return wsprintfA(b, "%I64d %I64u", -(1ll << 40), 1ull << 63); },
     "-1099511627776 9223372036854775808"},
    {"short", [](char* b) { return wsprintfA(b, "%hd %hu", 70000, 70000); }, "4464 4464"},
    {"characters", [](char* b) { return wsprintfA(b, "%c%lc%C", 'V', u'\u00E9', u'x'); },
     "V\xC3\xA9x"},
    {"percent", [](char* b) { return wsprintfA(b, "100%%"); }, "100%"},
    {"widths", [](char* b) { return wsprintfA(b, "%5d|%-5d|%05d|%5s", 42, 42, 42, "ab"); },
     "   42|42   |00042|   ab"},
    {"zero padding after the sign", [](char* b) { return wsprintfA(b, "%05d", -42); }, "-0042"},
    {"precision", [](char* b) { return wsprintfA(b, "%.3s|%.3d|%.2ls", "Velmora", 7, u"wide"); },
     "Vel|007|wi"},
    {"an unknown type prints itself", [](char* b) { return wsprintfA(b, "a%yb"); }, "ayb"},
    {"a format ending in %", [](char* b) { return wsprintfA(b, "abc%"); }, "abc"},
};

TEST(WsprintfA, FormatsThePlatformsConversions) {
  for (const Formatted& c : kFormatted) {
    // Larger than the 1024 characters that wsprintfA may write, so even a row that ran to the
    // limit would fit.
    char buffer[1100];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const int written = c.format(buffer);
    EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    // The returned count leaves the terminator out.
    EXPECT_EQ(written, int(c.expected.size())) << c.what;
  }
}

TEST(WsprintfA, NeverWritesMoreThan1024CharactersWithTheTerminator) {
  const std::string longText(2000, 'v');
  // These are 3000 bytes once converted. The limit counts bytes: 1023 is odd, so 511 whole
  // characters take 1022 and the last byte is the first half of the 512th.
  const std::u16string longWide(1500, u'\u00E9');  // two bytes each
  struct Case {
    const char* what;
    // A std::function and not a function pointer as in Formatted, because two of these lambdas
    // capture the long strings.
    std::function<int(char*)> format;
  };
  const Case kCases[] = {
      {"a long string", [&](char* b) { return wsprintfA(b, "%s", longText.c_str()); }},
      {"a long wide string", [&](char* b) { return wsprintfA(b, "%ls", longWide.c_str()); }},
      {"a wide field", [](char* b) { return wsprintfA(b, "%5000d", 1); }},
      {"many pieces",
       [](char* b) {
         // No piece is too long alone, but together they make 1500. Three fit whole, which is 900,
         // then 123 characters of the fourth, and nothing of the fifth. The temporary strings live
         // until the call has returned.
         return wsprintfA(b, "%s%s%s%s%s", std::string(300, 'a').c_str(),
                          std::string(300, 'b').c_str(), std::string(300, 'c').c_str(),
                          std::string(300, 'd').c_str(), std::string(300, 'e').c_str());
       }},
  };
  for (const Case& c : kCases) {
    std::vector<char> buffer(4096, '#');
    // The result is the number of characters really written, not the length that the whole text
    // would have had. With the terminator at index 1023 that fills 1024, and index 1024 must be
    // untouched.
    EXPECT_EQ(c.format(buffer.data()), 1023) << c.what;
    EXPECT_EQ(buffer[1023], '\0') << c.what;
    EXPECT_EQ(buffer[1024], '#') << c.what;
  }
}

}  // namespace
