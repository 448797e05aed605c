// Comparison and printing of platform records in test expectations.
#pragma once

#include <cstdio>
#include <ostream>

#include "platform/records.h"

// Compares field by field, as the C struct has no == for EXPECT_EQ to use.
inline bool operator==(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign &&
         a.cbPrefix == b.cbPrefix;
}

// GoogleTest finds PrintTo through the argument's namespace, so it must stay in the global one
// beside the struct.
inline void PrintTo(const ALLOCATOR_PROPERTIES& p, std::ostream* os) {
  *os << "{" << p.cBuffers << ", " << p.cbBuffer << ", " << p.cbAlign << ", " << p.cbPrefix << "}";
}

// The registry form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
inline void PrintTo(const GUID& g, std::ostream* os) {
  // 32 hex digits, 4 hyphens, 2 braces and the terminating null make 39.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  *os << text;
}
