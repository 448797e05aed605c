// The DLL's exports and class factory, through the exports alone.
#include <gtest/gtest.h>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "tests/windows/dll_under_test.h"

namespace {

using DllServer = LoadedDll;

TEST_F(DllServer, Smoke) {
  EXPECT_EQ(canUnloadNow(), S_OK);
  ComPtr<IBaseFilter> filter = NewFilter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CLSID id{};
  EXPECT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_EQ(id, kWrapperClassId);
}

}  // namespace
