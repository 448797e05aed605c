// Comparison and printing of platform records in test expectations.
#pragma once

#include <ostream>

#include "platform/records.h"

inline bool operator==(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign &&
         a.cbPrefix == b.cbPrefix;
}

inline void PrintTo(const ALLOCATOR_PROPERTIES& p, std::ostream* os) {
  *os << "{" << p.cBuffers << ", " << p.cbBuffer << ", " << p.cbAlign << ", " << p.cbPrefix << "}";
}
