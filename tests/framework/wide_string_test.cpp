/*
 * Checks the wide-string helpers at their edges: truncating copies, ordinal comparison, and copies
 * into task memory that the caller must free.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/wide_string.h"
#include "platform/com_runtime.h"
#include "standin/test_control.h"

namespace {

TEST(WideStrings, BoundedCopyAlwaysTerminates) {
  const std::u16string longName(200, u'x');
  WCHAR buffer[128];
  // The size counts the terminator, so 128 units hold 127 characters and a zero.
  CopyWideStringBounded(buffer, longName.c_str(), 128);
  EXPECT_EQ(std::u16string(buffer), std::u16string(127, u'x'));

  buffer[0] = u'q';
  CopyWideStringBounded(buffer, longName.c_str(), 1);
  EXPECT_EQ(buffer[0], 0);

  // Size 0 leaves no room even for the terminator, so the marker must survive.
  buffer[0] = u'q';
  CopyWideStringBounded(buffer, longName.c_str(), 0);
  EXPECT_EQ(buffer[0], u'q');

  CopyWideStringBounded(buffer, u"In", 128);
  EXPECT_EQ(std::u16string(buffer), u"In");
}

TEST(WideStrings, CompareIsOrdinal) {
  EXPECT_LT(CompareWideStrings(u"In", u"Out"), 0);
  EXPECT_GT(CompareWideStrings(u"Out", u"In"), 0);
  EXPECT_EQ(CompareWideStrings(u"Out", u"Out"), 0);
  // The strings first differ at index 2, where the terminator 0 minus p gives -p.
  EXPECT_EQ(CompareWideStrings(u"In", u"Input"), -int{u'p'});
  EXPECT_NE(CompareWideStrings(u"in", u"In"), 0);
  // Units compare as unsigned 16-bit values.
  EXPECT_GT(CompareWideStrings(u"\xFFFF", u"a"), 0);
  EXPECT_EQ(WideStringLength(u""), 0u);
  EXPECT_EQ(WideStringLength(u"Audio In"), 8u);
}

TEST(WideStrings, TaskMemoryCopy) {
  WCHAR* copy = nullptr;
  ASSERT_EQ(CopyWideStringToTaskMem(u"", &copy), S_OK);
  EXPECT_EQ(copy[0], 0);
  CoTaskMemFree(copy);

  EXPECT_EQ(CopyWideStringToTaskMem(u"Out", nullptr), E_POINTER);
  StandinTestFailTaskAllocation(1);
  // Starting from a non-null value proves that the failed copy clears the pointer.
  copy = reinterpret_cast<WCHAR*>(&copy);
  EXPECT_EQ(CopyWideStringToTaskMem(u"Out", &copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
