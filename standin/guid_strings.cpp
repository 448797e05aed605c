// StringFromGUID2 and CLSIDFromString: the braced text of an identifier,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
//
// StringFromGUID2 writes upper-case digits and a terminator (39 units) and returns 39, or 0
// when cchMax is smaller (writing nothing). CLSIDFromString reads exactly that form, with
// digits of either case; anything else (other lengths, missing braces or dashes, other
// characters) is CO_E_CLASSSTRING and leaves *pclsid as GUID_NULL. Program identifiers are not
// looked up. A null text reads as GUID_NULL, as on the platform.
#include "standin/guid_strings.h"

#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/result_codes.h"

namespace {

constexpr int kBracedLength = 38;

// Offsets of the digit groups in the braced text, and their lengths.
struct Group {
  int offset;
  int digits;
};
constexpr Group kGroups[] = {{1, 8},  {10, 4}, {15, 4}, {20, 2}, {22, 2}, {25, 2},
                             {27, 2}, {29, 2}, {31, 2}, {33, 2}, {35, 2}};
constexpr int kDashes[] = {9, 14, 19, 24};

int DigitValue(OLECHAR c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The identifier's fields as the 11 numbers of the braced text, in order.
void Fields(REFGUID g, unsigned long long (&values)[11]) noexcept {
  values[0] = g.Data1;
  values[1] = g.Data2;
  values[2] = g.Data3;
  for (int i = 0; i < 8; ++i) values[3 + i] = g.Data4[i];
}

}  // namespace

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kBracedLength + 1) return 0;
  unsigned long long values[11];
  Fields(rguid, values);
  const char16_t* digits = u"0123456789ABCDEF";
  lpsz[0] = u'{';
  for (int dash : kDashes) lpsz[dash] = u'-';
  for (int g = 0; g < 11; ++g) {
    unsigned long long v = values[g];
    for (int d = kGroups[g].digits - 1; d >= 0; --d) {
      lpsz[kGroups[g].offset + d] = digits[v & 0xF];
      v >>= 4;
    }
  }
  lpsz[kBracedLength - 1] = u'}';
  lpsz[kBracedLength] = u'\0';
  return kBracedLength + 1;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = GUID_NULL;
  if (!lpsz) return S_OK;
  for (int i = 0; i < kBracedLength; ++i) {
    if (lpsz[i] == u'\0') return CO_E_CLASSSTRING;
  }
  if (lpsz[kBracedLength] != u'\0' || lpsz[0] != u'{' || lpsz[kBracedLength - 1] != u'}') {
    return CO_E_CLASSSTRING;
  }
  for (int dash : kDashes) {
    if (lpsz[dash] != u'-') return CO_E_CLASSSTRING;
  }
  unsigned long long values[11];
  for (int g = 0; g < 11; ++g) {
    unsigned long long v = 0;
    for (int d = 0; d < kGroups[g].digits; ++d) {
      const int digit = DigitValue(lpsz[kGroups[g].offset + d]);
      if (digit < 0) return CO_E_CLASSSTRING;
      v = v * 16 + unsigned(digit);
    }
    values[g] = v;
  }
  CLSID parsed{};
  parsed.Data1 = static_cast<DWORD>(values[0]);
  parsed.Data2 = static_cast<WORD>(values[1]);
  parsed.Data3 = static_cast<WORD>(values[2]);
  for (int i = 0; i < 8; ++i) parsed.Data4[i] = static_cast<BYTE>(values[3 + i]);
  *pclsid = parsed;
  return S_OK;
}

namespace standin {

std::string BracedGuidText(REFGUID guid) {
  OLECHAR wide[kBracedLength + 1];
  StringFromGUID2(guid, wide, kBracedLength + 1);
  // The braced text is ASCII, one byte per unit.
  return std::string(wide, wide + kBracedLength);
}

bool ParseBracedGuidText(const std::string& text, GUID* guid) noexcept {
  if (text.size() != std::size_t(kBracedLength)) return false;
  OLECHAR wide[kBracedLength + 1];
  for (int i = 0; i < kBracedLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return false;
    wide[i] = c;
  }
  wide[kBracedLength] = u'\0';
  CLSID parsed;
  if (CLSIDFromString(wide, &parsed) != S_OK) return false;
  *guid = parsed;
  return true;
}

}  // namespace standin
