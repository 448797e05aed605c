// What the registry tests and their second process (registry_writer.cpp) agree on.
#pragma once

#include "platform/guids.h"
#include "platform/records.h"

inline constexpr CLSID kElsewhereFilter = MakeGuid("2B7D4E61-9A3C-4F58-8E21-C4D5E6F70819");

// One output pin of MEDIATYPE_Stream, merit MERIT_NORMAL.
inline REGFILTER2 ElsewhereFilterRecord() {
  static const REGPINTYPES types[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
  static WCHAR name[] = u"Out";
  static const REGFILTERPINS pins[] = {
      {name, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"", 1, types}};
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = MERIT_NORMAL;
  record.cPins = 1;
  record.rgPins = pins;
  return record;
}
