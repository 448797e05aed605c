// Entering a filter into the filter mapper from its registration record: the calls each
// generation of the mapper receives (recording fakes), what ends a registration and which
// results count as success; and IAMovieSetup on a filter that has a record, through the
// stand-in's real old mapper and its registry.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/filter_registration.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/registry.h"
#include "standin/test_control.h"
#include "tests/framework/test_filter.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/fake_mapper.h"

namespace {

constexpr CLSID kWrapperClass = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");
constexpr CLSID kTestFilterClass = MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

WCHAR inputName[] = u"Input";
WCHAR outputName[] = u"Output";
const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                   {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const REGFILTERPINS kPins[] = {
    {inputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 2, kInputTypes},
    {outputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, kOutputTypes},
};
// A record shaped like the wrapper's: two pins, three media types.
const FilterSetupData kSetup = {&kWrapperClass, u"Velmora PCM Wrapper", MERIT_DO_NOT_USE, 2, kPins};

// The calls the old mapper gets for kSetup when registering, in order.
const std::vector<std::string> kOldMapperCalls = {
    "UnregisterFilter(wrapper)",
    "RegisterFilter(wrapper, \"Velmora PCM Wrapper\", 0x200000)",
    "RegisterPin(wrapper, \"Input\", FALSE, FALSE, FALSE, FALSE, GUID_NULL, \"Output\")",
    "RegisterPinType(wrapper, \"Input\", MEDIATYPE_Audio, MEDIASUBTYPE_PCM)",
    "RegisterPinType(wrapper, \"Input\", MEDIATYPE_Audio, MEDIASUBTYPE_WAVE)",
    "RegisterPin(wrapper, \"Output\", FALSE, TRUE, FALSE, FALSE, GUID_NULL, \"Input\")",
    "RegisterPinType(wrapper, \"Output\", MEDIATYPE_Stream, GUID_NULL)",
};

TEST(FilterRegistration, WithoutARecordNeitherMapperIsCalled) {
  FakeFilterMapper2 mapper;
  FakeFilterMapper oldMapper;
  for (BOOL doRegister : {TRUE, FALSE}) {
    EXPECT_EQ(RegisterFilterWithMapper(nullptr, &mapper, doRegister), S_FALSE);
    EXPECT_EQ(RegisterFilterWithOldMapper(nullptr, &oldMapper, doRegister), S_FALSE);
  }
  EXPECT_TRUE(mapper.script.calls.empty());
  EXPECT_TRUE(oldMapper.script.calls.empty());
  EXPECT_EQ(mapper.RefCount(), 0);
  EXPECT_EQ(oldMapper.RefCount(), 0);
}

TEST(FilterRegistration, TheMapperGetsOneUnregistrationAndOneVersionOneRecord) {
  FakeFilterMapper2 mapper;
  EXPECT_EQ(RegisterFilterWithMapper(&kSetup, &mapper, TRUE), S_OK);
  EXPECT_EQ(mapper.script.calls,
            (std::vector<std::string>{
                "UnregisterFilter(null, (null), wrapper)",
                "RegisterFilter(wrapper, \"Velmora PCM Wrapper\", null, null, (null), "
                "version 1 merit 0x200000 pins 2)"}));
  // Version 1: the mapper reads the record's own pin array as REGFILTERPINS.
  EXPECT_EQ(mapper.lastRecord.rgPins, kPins);
  EXPECT_EQ(mapper.RefCount(), 0);
}

TEST(FilterRegistration, UnregisteringWithTheMapperOnlyUnregisters) {
  FakeFilterMapper2 mapper;
  EXPECT_EQ(RegisterFilterWithMapper(&kSetup, &mapper, FALSE), S_OK);
  EXPECT_EQ(mapper.script.calls,
            (std::vector<std::string>{"UnregisterFilter(null, (null), wrapper)"}));
}

struct MapperResultCase {
  const char* name;
  BOOL doRegister;
  HRESULT unregisterAnswer;
  HRESULT registerAnswer;
  HRESULT expected;
};

// Cases print by name in test output.
void PrintTo(const MapperResultCase& c, std::ostream* out) { *out << c.name; }

class MapperResults : public testing::TestWithParam<MapperResultCase> {};

// The last call's result decides; a filter the mapper does not know (0x80070002) is success
// only while unregistering: while registering, "not found" is a registration that failed.
TEST_P(MapperResults, TheLastCallDecides) {
  const MapperResultCase& c = GetParam();
  FakeFilterMapper2 mapper;
  mapper.script.answers = {{"UnregisterFilter", c.unregisterAnswer},
                           {"RegisterFilter", c.registerAnswer}};
  EXPECT_EQ(RegisterFilterWithMapper(&kSetup, &mapper, c.doRegister), c.expected);
  FakeFilterMapper oldMapper;
  oldMapper.script.answers = {{"UnregisterFilter", c.unregisterAnswer},
                              {"RegisterFilter", c.registerAnswer}};
  EXPECT_EQ(RegisterFilterWithOldMapper(&kSetup, &oldMapper, c.doRegister), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothGenerations, MapperResults,
    testing::Values(
        MapperResultCase{"RegisterAfterUnknownFilter", TRUE, kNotFound, S_OK, S_OK},
        MapperResultCase{"RegisterAfterFailedUnregister", TRUE, E_FAIL, S_OK, S_OK},
        MapperResultCase{"RegisterAnswersNotFound", TRUE, S_OK, kNotFound, kNotFound},
        MapperResultCase{"RegisterFails", TRUE, S_OK, E_ACCESSDENIED, E_ACCESSDENIED},
        MapperResultCase{"UnregisterUnknownFilter", FALSE, kNotFound, S_OK, S_OK},
        MapperResultCase{"UnregisterFails", FALSE, E_FAIL, S_OK, E_FAIL},
        MapperResultCase{"UnregisterSucceedsOtherwise", FALSE, S_FALSE, E_FAIL, S_FALSE}),
    [](const testing::TestParamInfo<MapperResultCase>& info) { return info.param.name; });

TEST(FilterRegistration, TheOldMapperGetsTheFilterThenEachPinWithItsTypes) {
  FakeFilterMapper mapper;
  EXPECT_EQ(RegisterFilterWithOldMapper(&kSetup, &mapper, TRUE), S_OK);
  EXPECT_EQ(mapper.script.calls, kOldMapperCalls);
  EXPECT_EQ(mapper.RefCount(), 0);
}

TEST(FilterRegistration, UnregisteringWithTheOldMapperOnlyUnregisters) {
  FakeFilterMapper mapper;
  EXPECT_EQ(RegisterFilterWithOldMapper(&kSetup, &mapper, FALSE), S_OK);
  EXPECT_EQ(mapper.script.calls, (std::vector<std::string>{"UnregisterFilter(wrapper)"}));
}

// The first failing call ends the registration with its code, "not found" (a pin the mapper
// does not know when its type is entered, say) as much as any other; the unregistration that
// comes first ends nothing.
TEST(FilterRegistration, TheFirstFailingOldMapperCallEndsTheRegistration) {
  for (HRESULT failure : {E_OUTOFMEMORY, kNotFound}) {
    for (int failing = 1; failing <= static_cast<int>(kOldMapperCalls.size()); ++failing) {
      SCOPED_TRACE(kOldMapperCalls[static_cast<std::size_t>(failing - 1)]);
      SCOPED_TRACE(testing::Message() << "failing with 0x" << std::hex << failure);
      FakeFilterMapper mapper;
      mapper.script.failAtCall = failing;
      mapper.script.failure = failure;
      const HRESULT expected = failing == 1 ? S_OK : failure;
      EXPECT_EQ(RegisterFilterWithOldMapper(&kSetup, &mapper, TRUE), expected);
      const std::size_t made = failing == 1 ? kOldMapperCalls.size() : std::size_t(failing);
      EXPECT_EQ(mapper.script.calls,
                std::vector<std::string>(kOldMapperCalls.begin(), kOldMapperCalls.begin() + made));
    }
  }
}

TEST(FilterRegistration, PinRecordsWithoutConnectionOrSubtypeGoToTheOldMapperAsNull) {
  const REGPINTYPES types[] = {{&MEDIATYPE_Audio, nullptr}};
  WCHAR name[] = u"Sole";
  const REGFILTERPINS pins[] = {{name, TRUE, FALSE, TRUE, TRUE, nullptr, nullptr, 1, types}};
  const FilterSetupData setup = {&kWrapperClass, u"Sparse", MERIT_NORMAL, 1, pins};
  FakeFilterMapper mapper;
  EXPECT_EQ(RegisterFilterWithOldMapper(&setup, &mapper, TRUE), S_OK);
  EXPECT_EQ(mapper.script.calls,
            (std::vector<std::string>{
                "UnregisterFilter(wrapper)", "RegisterFilter(wrapper, \"Sparse\", 0x600000)",
                "RegisterPin(wrapper, \"Sole\", TRUE, FALSE, TRUE, TRUE, GUID_NULL, (null))",
                "RegisterPinType(wrapper, \"Sole\", MEDIATYPE_Audio, GUID_NULL)"}));
}

// IAMovieSetup of a filter with a record, through the stand-in's old mapper.
const FilterSetupData kTestSetup = {&kTestFilterClass, u"Test Filter", MERIT_UNLIKELY, 2, kPins};
const std::string kTestEntry =
    "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

ComPtr<IAMovieSetup> SetupOf(const FilterHolder& holder) {
  ComPtr<IAMovieSetup> setup;
  EXPECT_EQ(QueryInto(holder.reference.get(), IID_IAMovieSetup, setup), S_OK);
  return setup;
}

TEST(FilterSetupInterface, RegistersAndUnregistersTheFiltersRecordWithTheOldMapper) {
  FilterHolder holder;
  holder->setup = &kTestSetup;
  ComPtr<IAMovieSetup> setup = SetupOf(holder);
  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kTestEntry, nullptr), "Test Filter");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kTestEntry + "\\Pins\\0001\\Types\\0000", "Major"),
            "{E436EB83-524F-11CE-9F53-0020AF0BA770}");
  EXPECT_EQ(setup->Unregister(), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kTestEntry), "(missing)");
  // Nothing left to remove: the mapper's "not found" is success.
  EXPECT_EQ(setup->Unregister(), S_OK);
  EXPECT_EQ(StandinTestComInitializations(), 0);
  EXPECT_EQ(StandinTestLiveObjects(), 0);
}

struct SetupFailureCase {
  const char* name;
  bool withdrawMapper;     // the old mapper cannot be created
  const char* failingKey;  // a registry call on this key fails (relative to kTestEntry), or null
  LONG error;              // with this error
  HRESULT expected;
};

void PrintTo(const SetupFailureCase& c, std::ostream* out) { *out << c.name; }

class FilterSetupFailures : public testing::TestWithParam<SetupFailureCase> {};

// A registration that did not happen is reported as the failure it was, not as S_OK.
TEST_P(FilterSetupFailures, RegisterReportsTheFailure) {
  const SetupFailureCase& c = GetParam();
  FilterHolder holder;
  holder->setup = &kTestSetup;
  ComPtr<IAMovieSetup> setup = SetupOf(holder);
  if (c.withdrawMapper) StandinTestWithdrawClass(CLSID_FilterMapper);
  if (c.failingKey) {
    StandinTestFailRegistryCallOnKey(("HKEY_CLASSES_ROOT\\" + kTestEntry + c.failingKey).c_str(),
                                     c.error);
  }
  EXPECT_EQ(setup->Register(), c.expected);
  EXPECT_EQ(StandinTestComInitializations(), 0);
  StandinTestClearFailures();
  EXPECT_EQ(setup->Unregister(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    OldMapper, FilterSetupFailures,
    testing::Values(SetupFailureCase{"NoOldMapper", true, nullptr, 0, REGDB_E_CLASSNOTREG},
                    SetupFailureCase{"FirstPinCannotBeWritten", false, "\\Pins\\0000",
                                     ERROR_ACCESS_DENIED, E_ACCESSDENIED},
                    SetupFailureCase{"SecondPinCannotBeWritten", false, "\\Pins\\0001",
                                     ERROR_ACCESS_DENIED, E_ACCESSDENIED},
                    // The mapper's "not found" while registering: the entry lacks that pin.
                    SetupFailureCase{"SecondPinNotFound", false, "\\Pins\\0001",
                                     ERROR_FILE_NOT_FOUND, kNotFound}),
    [](const testing::TestParamInfo<SetupFailureCase>& info) { return info.param.name; });

TEST(FilterSetupInterface, UnregisterReportsThatNoOldMapperCanBeMade) {
  FilterHolder holder;
  holder->setup = &kTestSetup;
  StandinTestWithdrawClass(CLSID_FilterMapper);
  EXPECT_EQ(SetupOf(holder)->Unregister(), REGDB_E_CLASSNOTREG);
}

// A mapper whose creation answers "not found" (its module's file is missing) is not a mapper
// that found nothing to remove: the failure is reported, in both directions.
TEST(FilterSetupInterface, AMapperThatCannotBeCreatedForAMissingFileIsAFailureInBothDirections) {
  FilterHolder holder;
  holder->setup = &kTestSetup;
  ComPtr<IAMovieSetup> setup = SetupOf(holder);
  StandinTestFailCreateInstance(CLSID_FilterMapper, kNotFound);
  EXPECT_EQ(setup->Unregister(), kNotFound);
  EXPECT_EQ(setup->Register(), kNotFound);
  EXPECT_EQ(StandinTestComInitializations(), 0);
  StandinTestClearFailures();
}

// On a thread that is in the multithreaded apartment, CoInitialize answers RPC_E_CHANGED_MODE:
// the operation still works, and must not take away the thread's own initialisation.
TEST(FilterSetupInterface, BalancesOnlyASuccessfulCoInitialize) {
  std::thread worker([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      FilterHolder holder;
      holder->setup = &kTestSetup;
      ComPtr<IAMovieSetup> setup = SetupOf(holder);
      EXPECT_EQ(setup->Register(), S_OK);
      EXPECT_EQ(StandinTestComInitializations(), 1);
      EXPECT_EQ(setup->Unregister(), S_OK);
      EXPECT_EQ(StandinTestComInitializations(), 1);
    }
    CoUninitialize();
  });
  worker.join();
}

}  // namespace
