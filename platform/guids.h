// Identifiers of the platform (interfaces, classes, media types, formats), each defined once.
#pragma once

#include "platform/types.h"

namespace guid_text {
// Accepts both letter cases: 'B' and 'b' both give 11. Reaching the throw during constant
// evaluation is not allowed, so a bad character in an identifier below stops the build instead of
// raising an exception at run time.
constexpr unsigned HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? unsigned(c - '0')
         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                                  : throw "not a hexadecimal digit";
}
// Reads the most significant digit first: "1F" goes from 0 to 1, then 1 * 16 + 15 = 31. The caller
// must keep digits within the text, and at most 16 digits fit the result; MakeGuid asks for 8 at
// most.
constexpr unsigned long long Hex(const char* s, int digits) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + HexDigit(s[i]);
  return v;
}
}  // namespace guid_text

// Parses the registry form without braces, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", at compile
// time, so every identifier below is written exactly as the platform documents it.
constexpr GUID MakeGuid(const char (&s)[37]) {
  using guid_text::Hex;
  // The parameter type fixes the length at 36 characters plus the terminator, so only the hyphen
  // positions need a test here. A hyphen anywhere else lands in a digit group and is rejected by
  // HexDigit.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "malformed identifier";
  // The first three groups become integers, so on a little-endian machine their bytes lie in
  // memory in reverse of the text: 73647561 is stored as 61 75 64 73. The last eight bytes keep
  // text order, two digits each; the step from s + 21 to s + 24 skips the hyphen at 23.
  return GUID{static_cast<DWORD>(Hex(s, 8)),
              static_cast<WORD>(Hex(s + 9, 4)),
              static_cast<WORD>(Hex(s + 14, 4)),
              {static_cast<BYTE>(Hex(s + 19, 2)), static_cast<BYTE>(Hex(s + 21, 2)),
               static_cast<BYTE>(Hex(s + 24, 2)), static_cast<BYTE>(Hex(s + 26, 2)),
               static_cast<BYTE>(Hex(s + 28, 2)), static_cast<BYTE>(Hex(s + 30, 2)),
               static_cast<BYTE>(Hex(s + 32, 2)), static_cast<BYTE>(Hex(s + 34, 2))}};
}

// As inline variables these have one address throughout a module, so records that store pointers
// to identifiers, such as REGPINTYPES, can point straight at them without worrying about lifetime.
inline constexpr GUID GUID_NULL = MakeGuid("00000000-0000-0000-0000-000000000000");

// Media types, subtypes and formats.
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
// The first group is the wave format tag, here 1 as in WAVE_FORMAT_PCM, placed on the same tail
// that MEDIATYPE_Audio uses.
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
// Goes with MEDIATYPE_Stream and describes the bytes of a wave file, headers included, whereas
// MEDIATYPE_Audio with MEDIASUBTYPE_PCM describes the samples alone.
inline constexpr GUID MEDIASUBTYPE_WAVE = MakeGuid("E436EB8B-524F-11CE-9F53-0020AF0BA770");
// As AM_MEDIA_TYPE::formattype it says that pbFormat points to a WAVEFORMATEX. Compare it, and
// check cbFormat, before casting the pointer.
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
// Positions in this format count units of 100 ns, so one second is 10,000,000.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");

// Interfaces.
inline constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = MakeGuid("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_IDispatch = MakeGuid("00020400-0000-0000-C000-000000000046");
// Many identifiers from here on differ from a neighbour in a single digit, and MakeGuid checks
// only the form. A mistyped digit still compiles and may name another interface, whose call table
// would then be used through the wrong type.
inline constexpr IID IID_IMediaFilter = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBaseFilter = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IAMovieSetup = MakeGuid("A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20");
inline constexpr IID IID_IPin = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IEnumPins = MakeGuid("56A86892-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IEnumFilters = MakeGuid("56A86893-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IEnumMediaTypes = MakeGuid("89C31040-846B-11CE-97D3-00AA0055595A");
inline constexpr IID IID_IQualityControl = MakeGuid("56A868A5-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMemInputPin = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMemAllocator = MakeGuid("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaSample = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaSample2 = MakeGuid("36B73884-C2C8-11CF-8B46-00805F6CEF60");
inline constexpr IID IID_IReferenceClock = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IFilterGraph = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEventSink = MakeGuid("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaSeeking = MakeGuid("36B73880-C2C8-11CF-8B46-00805F6CEF60");
inline constexpr IID IID_IMediaPosition = MakeGuid("56A868B2-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_ISeekingPassThru = MakeGuid("36B73883-C2C8-11CF-8B46-00805F6CEF60");
inline constexpr IID IID_IFilterMapper = MakeGuid("56A868A3-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IFilterMapper2 = MakeGuid("B79BB0B0-33C1-11D1-ABE1-00A0C905F375");

// Classes the platform provides.
inline constexpr CLSID CLSID_MemoryAllocator = MakeGuid("1E651CC0-B199-11D0-8212-00C04FC32C45");
inline constexpr CLSID CLSID_SeekingPassThru = MakeGuid("060AF76C-68DD-11D0-8FC1-00C04FD9189D");
inline constexpr CLSID CLSID_FilterMapper = MakeGuid("E436EBB2-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_FilterMapper2 = MakeGuid("CDA42200-BD88-11D0-BD4E-00A0C911CE86");

// The platform's system reference clock.
inline constexpr CLSID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");
// Filter categories.
inline constexpr CLSID CLSID_LegacyAmFilterCategory =
    MakeGuid("083863F1-70DE-11D0-BD40-00A0C911CE86");
