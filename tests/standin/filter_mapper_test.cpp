// Both filter mappers, through CoCreateInstance's real objects: the entry they keep in the
// registry's documented layout, each generation building the same entry and removing the
// other's, the old mapper's pin calls, version 2 records, categories and instance names,
// what they refuse, one transaction per call, and another process seeing the entries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/interfaces.h"
#include "platform/registry.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/standin/registry_writer.h"
#include "tests/support/wrapper_mapper_entry.h"

namespace {

// Must match the GUID at the end of kEntry and in the dump expected for version 2 pins. Those are
// plain text, so changing this value alone makes the lookups miss.
constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");
constexpr CLSID kOtherFilter = MakeGuid("9C2E7B14-3D5A-4E6F-8A9B-0C1D2E3F4A5B");
constexpr CLSID kCategory = MakeGuid("E0F1A2B3-C4D5-4E6F-9A0B-1C2D3E4F5A6B");
// An unregistering call answers this when there was nothing to remove, and the old mapper's pin
// calls answer it for an unknown filter or pin. It is a failure code, so a caller that unregisters
// before registering has to expect it.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The path below HKEY_CLASSES_ROOT is the mapper's key, then the category, then the instance. The
// category here is the one used when a caller passes none, and the filter's own CLSID stands in
// for a missing instance name.
const std::string kEntry =
    "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}";

// The wrapper's registration data, as its module hands it to the new mapper.
WCHAR inputName[] = u"Input";
WCHAR outputName[] = u"Output";
const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                   {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
// The order matters: the first pin becomes Pins\0000 and the second Pins\0001, which several tests
// look up by number. The counts 2 and 1 must equal the lengths of the type arrays beside them,
// because readers walk the arrays by count. The names are writable arrays because the structure's
// name field is not const.
const REGFILTERPINS kPins[] = {
    {inputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 2, kInputTypes},
    {outputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, kOutputTypes},
};

// Builds a version 1 record, the version that makes cPins and rgPins the valid pair. A smaller
// count cuts the list short from the end: 1 leaves only Input, and 0 leaves a filter without pins.
// More than 2 would read past kPins. The record only points at kPins, so copies of it share the
// same pins.
REGFILTER2 WrapperRecord(ULONG pins = 2) {
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = MERIT_DO_NOT_USE;
  record.cPins = pins;
  record.rgPins = kPins;
  return record;
}

// The full dump expected at kEntry after a registration with both pins and the name "Velmora PCM
// Wrapper". Both generations are compared with this one text, which is how the tests show that
// they build the same entry.
const char* const kWrapperEntry = kWrapperMapperTree;

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function. A
// failed creation is therefore recorded, but the test goes on with whatever pointer came back.
ComPtr<IFilterMapper2> NewMapper() {
  ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             mapper.put_void()),
            S_OK);
  return mapper;
}

// The old generation has its own class and its own interface. QueryInterface on one mapper does
// not lead to the other, so a test that needs both creates both.
ComPtr<IFilterMapper> OldMapper() {
  ComPtr<IFilterMapper> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                             mapper.put_void()),
            S_OK);
  return mapper;
}

// What the module's registration does with the old mapper, call for call.
void RegisterWithOldMapper(IFilterMapper* mapper) {
  // This expectation makes it a precondition that the filter is not registered yet. A test that
  // registered it before must remove it first. A failed ASSERT below leaves only this helper, not
  // the test that called it.
  EXPECT_EQ(mapper->UnregisterFilter(kWrapper), kNotFound);
  ASSERT_EQ(mapper->RegisterFilter(kWrapper, u"Velmora PCM Wrapper", MERIT_DO_NOT_USE), S_OK);
  // The filter has to exist before its pins, and a pin before its types, since each call looks up
  // what the one before it wrote and answers kNotFound otherwise. The old interface takes GUIDs by
  // reference, so the pointers in kPins are dereferenced here and must not be null.
  for (const REGFILTERPINS& pin : kPins) {
    ASSERT_EQ(mapper->RegisterPin(kWrapper, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                                  pin.bMany, *pin.clsConnectsToFilter, pin.strConnectsToPin),
              S_OK);
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      ASSERT_EQ(mapper->RegisterPinType(kWrapper, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                        *pin.lpMediaType[t].clsMinorType),
                S_OK);
    }
  }
}

TEST(FilterMappers, TheNewMapperKeepsTheFilterInTheDocumentedLayout) {
  // Both the category and the instance name are left null in this test, so the entry lands at
  // kEntry. Comparing the whole dump also catches values or keys that should not be there.
  ComPtr<IFilterMapper2> mapper = NewMapper();
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kWrapper), kNotFound);
  const REGFILTER2 record = WrapperRecord();
  EXPECT_EQ(
      mapper->RegisterFilter(kWrapper, u"Velmora PCM Wrapper", nullptr, nullptr, nullptr, &record),
      S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), kWrapperEntry);
}

TEST(FilterMappers, TheOldMapperBuildsTheSameEntryCallByCall) {
  // The temporary mapper lives until the end of the full expression, so the raw pointer stays
  // valid for the whole helper call.
  RegisterWithOldMapper(OldMapper().get());
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), kWrapperEntry);
}

TEST(FilterMappers, EachGenerationRemovesTheOthersEntry) {
  ComPtr<IFilterMapper2> mapper2 = NewMapper();
  ComPtr<IFilterMapper> mapper = OldMapper();
  const REGFILTER2 record = WrapperRecord();
  ASSERT_EQ(
      mapper2->RegisterFilter(kWrapper, u"Velmora PCM Wrapper", nullptr, nullptr, nullptr, &record),
      S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(kWrapper), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)")
      << "the last entry takes its category and the mapper's key along";
  // The second removal shows that the first one really deleted the entry. It also leaves the state
  // that RegisterWithOldMapper needs, as that helper starts by expecting kNotFound.
  EXPECT_EQ(mapper->UnregisterFilter(kWrapper), kNotFound);

  RegisterWithOldMapper(mapper.get());
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kWrapper), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kWrapper), kNotFound);
}

TEST(FilterMappers, RegisteringAgainReplacesTheEntryAndNoOther) {
  ComPtr<IFilterMapper2> mapper = NewMapper();
  const REGFILTER2 two = WrapperRecord(2), one = WrapperRecord(1);
  ASSERT_EQ(mapper->RegisterFilter(kOtherFilter, u"Other", nullptr, nullptr, nullptr, &one), S_OK);
  // Taken before the wrapper is touched and compared at the end, so that a replacement which
  // strays into a neighbour in the same category is noticed.
  const std::string other = DumpTree(HKEY_CLASSES_ROOT,
                                     "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{"
                                     "9C2E7B14-3D5A-4E6F-8A9B-0C1D2E3F4A5B}");
  ASSERT_EQ(mapper->RegisterFilter(kWrapper, u"First", nullptr, nullptr, nullptr, &two), S_OK);
  // Same filter and same place as the line before, but another name. The dump must equal that of a
  // first registration, with nothing left of "First".
  ASSERT_EQ(
      mapper->RegisterFilter(kWrapper, u"Velmora PCM Wrapper", nullptr, nullptr, nullptr, &two),
      S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), kWrapperEntry);
  ASSERT_EQ(
      mapper->RegisterFilter(kWrapper, u"Velmora PCM Wrapper", nullptr, nullptr, nullptr, &one),
      S_OK);
  // Going from two pins to one tells replacing from merging: if the new values were written over
  // the old entry, Pins\0001 would survive from the earlier registration.
  const std::string dumped = DumpTree(HKEY_CLASSES_ROOT, kEntry);
  EXPECT_EQ(dumped.find("Pins\\0001"), std::string::npos) << dumped;
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT,
                     "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\"
                     "{9C2E7B14-3D5A-4E6F-8A9B-0C1D2E3F4A5B}"),
            other);
}

TEST(FilterMappers, TheOldMapperUpdatesPinsByNameAndKnowsWhatIsMissing) {
  ComPtr<IFilterMapper> mapper = OldMapper();
  EXPECT_EQ(mapper->RegisterPin(kWrapper, u"Input", FALSE, FALSE, FALSE, FALSE, GUID_NULL, u""),
            kNotFound)
      << "no such filter";
  EXPECT_EQ(mapper->RegisterPinType(kWrapper, u"Input", MEDIATYPE_Audio, GUID_NULL), kNotFound);
  RegisterWithOldMapper(mapper.get());
  EXPECT_EQ(mapper->RegisterPinType(kWrapper, u"Absent", MEDIATYPE_Audio, GUID_NULL), kNotFound)
      << "no such pin";
  EXPECT_EQ(mapper->UnregisterPin(kWrapper, u"Absent"), kNotFound);

  // A type it has already is not added twice; a pin of the same name is updated in place.
  EXPECT_EQ(mapper->RegisterPinType(kWrapper, u"Input", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
  // The different case shows that pins are matched without regard to case. The name is the one
  // thing not edited in the expected text below, so the pin must keep the spelling it was first
  // registered with.
  EXPECT_EQ(mapper->RegisterPin(kWrapper, u"INPUT", TRUE, FALSE, TRUE, TRUE, kOtherFilter, u"Out"),
            S_OK);
  // The name and merit change; the pins stay.
  EXPECT_EQ(mapper->RegisterFilter(kWrapper, u"Renamed", MERIT_NORMAL), S_OK);
  std::string expected = kWrapperEntry;
  // Edits the expected dump instead of spelling it out again. Only the first match is changed,
  // which matters for text that both pins have: the zero ConnectsToFilter occurs twice, and the
  // one to change is that of Pins\0000, which comes first. A text that is not found fails the
  // test, so an edit cannot silently do nothing.
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("\"Velmora PCM Wrapper\"", "\"Renamed\"");
  replace("Merit = REG_DWORD 0x200000", "Merit = REG_DWORD 0x600000");
  // The flags are put together from the separate booleans of RegisterPin: zero is 1, rendered is
  // 2, many is 4 and output is 8. The update passed rendered, zero and many, so 2 + 1 + 4 gives
  // 0x7.
  replace("  Flags = REG_DWORD 0x0\n", "  Flags = REG_DWORD 0x7\n");
  replace("ConnectsToFilter = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"",
          "ConnectsToFilter = REG_SZ \"{9C2E7B14-3D5A-4E6F-8A9B-0C1D2E3F4A5B}\"");
  replace("ConnectsToPin = REG_SZ \"Output\"", "ConnectsToPin = REG_SZ \"Out\"");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), expected);

  EXPECT_EQ(mapper->UnregisterPin(kWrapper, u"input"), S_OK);
  const std::string dumped = DumpTree(HKEY_CLASSES_ROOT, kEntry);
  EXPECT_EQ(dumped.find("Pins\\0000"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("Pins\\0001"), std::string::npos) << "the other pin keeps its number";
  // Pins\0000 is free again at this point and only Pins\0001 is left. The new pin must still
  // become 0002, one above the highest number, and not fill the gap.
  EXPECT_EQ(mapper->RegisterPin(kWrapper, u"Later", FALSE, TRUE, FALSE, FALSE, GUID_NULL, u""),
            S_OK);
  EXPECT_NE(DumpTree(HKEY_CLASSES_ROOT, kEntry).find("Pins\\0002\n  (default) = REG_SZ \"Later\""),
            std::string::npos)
      << "a new pin comes after the highest number";
}

TEST(FilterMappers, VersionTwoPinsKeepFlagsInstancesAndTypes) {
  // The subtype pointer may be null in a registration. The entry then holds the all-zero GUID for
  // it, as the last line of the expected dump shows.
  const REGPINTYPES types[] = {{&MEDIATYPE_Stream, nullptr}};
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 2, 1, types, 0, nullptr, nullptr}};
  REGFILTER2 record{};
  // The version decides which members of the record are read: with 2 it is cPins2 and rgPins2,
  // whose pins carry ready-made flags and an instance count.
  record.dwVersion = 2;
  record.dwMerit = MERIT_UNLIKELY;
  record.cPins2 = 1;
  record.rgPins2 = pins;
  ASSERT_EQ(
      NewMapper()->RegisterFilter(kWrapper, u"Second version", nullptr, nullptr, nullptr, &record),
      S_OK);
  // Output is 8 and many is 4, hence Flags 0xC. The Instances value comes from the 2 in the pin. A
  // version 2 pin has no fields for a name or for what it connects to, yet those values are still
  // written.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry),
            ".\n"
            "  (default) = REG_SZ \"Second version\"\\0\n"
            "  CLSID = REG_SZ \"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}\"\\0\n"
            "  Merit = REG_DWORD 0x400000\n"
            "Pins\n"
            "Pins\\0000\n"
            "  (default) = REG_SZ \"\"\\0\n"
            "  Flags = REG_DWORD 0xC\n"
            "  Instances = REG_DWORD 0x2\n"
            "  ConnectsToFilter = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"\\0\n"
            "  ConnectsToPin = REG_SZ \"\"\\0\n"
            "Pins\\0000\\Types\n"
            "Pins\\0000\\Types\\0000\n"
            "  Major = REG_SZ \"{E436EB83-524F-11CE-9F53-0020AF0BA770}\"\\0\n"
            "  Subtype = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"\\0\n");
}

TEST(FilterMappers, ACategoryAndInstanceNamePlaceTheEntryApart) {
  ComPtr<IFilterMapper2> mapper = NewMapper();
  // No pins are needed here, as only the place of the entry is tested. The pin list is still set,
  // but with a count of 0 nothing of it is used.
  const REGFILTER2 record = WrapperRecord(0);
  ASSERT_EQ(mapper->RegisterFilter(kWrapper, u"Default", nullptr, nullptr, nullptr, &record), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(kWrapper, u"Placed", nullptr, &kCategory, u"Second", &record),
            S_OK);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT,
                        "FilterMapper\\{E0F1A2B3-C4D5-4E6F-9A0B-1C2D3E4F5A6B}\\Second", ""),
            "Placed");
  // The instance name becomes a single key below the category. A backslash would split it into two
  // levels, so such a name is refused before it can place an entry somewhere else.
  for (const char16_t* bad : {u"", u"with\\backslash"}) {
    EXPECT_EQ(mapper->RegisterFilter(kWrapper, u"Bad", nullptr, &kCategory, bad, &record),
              E_INVALIDARG);
  }
  // Removal has to name the same category and instance as the registration did. The CLSID alone
  // would point at the default place, which the last check shows is untouched.
  EXPECT_EQ(mapper->UnregisterFilter(&kCategory, u"Second", kWrapper), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(&kCategory, u"Second", kWrapper), kNotFound);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kEntry, ""), "Default") << "the other place stays";
}

TEST(FilterMappers, RefuseWhatTheyCannotTakeAndWriteNothing) {
  ComPtr<IFilterMapper2> mapper2 = NewMapper();
  ComPtr<IFilterMapper> mapper = OldMapper();
  const REGFILTER2 good = WrapperRecord();
  // Each bad record starts as a copy of the good one and is spoiled in one respect, so that the
  // result can only come from that respect.
  REGFILTER2 version3 = good;
  version3.dwVersion = 3;
  REGFILTER2 noPins = good;
  noPins.rgPins = nullptr;
  WCHAR name[] = u"Unnamed";
  // The type count is 0, so the null type list is allowed and the missing name is the only thing
  // to refuse. The next pin is the reverse: it has a name, but counts one type without a list.
  const REGFILTERPINS namelessPin[] = {
      {nullptr, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 0, nullptr}};
  const REGFILTERPINS typelessPin[] = {
      {name, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, nullptr}};
  REGFILTER2 nameless = good, typeless = good;
  nameless.cPins = typeless.cPins = 1;
  nameless.rgPins = namelessPin;
  typeless.rgPins = typelessPin;
  // A non-null value that is never dereferenced. It is there so that the null check further down
  // proves that the refused call cleared the output pointer.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(&name);
  struct Case {
    const char* what;
    HRESULT result;
    HRESULT expected;
  };
  // The calls run while this array is being built, in the order written, and the loop below only
  // compares the stored results. One wrong answer therefore does not keep the other calls from
  // running.
  const Case kCases[] = {
      {"no name", mapper2->RegisterFilter(kWrapper, nullptr, nullptr, nullptr, nullptr, &good),
       E_POINTER},
      {"no record", mapper2->RegisterFilter(kWrapper, u"x", nullptr, nullptr, nullptr, nullptr),
       E_POINTER},
      {"version 3", mapper2->RegisterFilter(kWrapper, u"x", nullptr, nullptr, nullptr, &version3),
       E_INVALIDARG},
      {"pins counted but missing",
       mapper2->RegisterFilter(kWrapper, u"x", nullptr, nullptr, nullptr, &noPins), E_POINTER},
      {"a pin without a name",
       mapper2->RegisterFilter(kWrapper, u"x", nullptr, nullptr, nullptr, &nameless), E_POINTER},
      {"types counted but missing",
       mapper2->RegisterFilter(kWrapper, u"x", nullptr, nullptr, nullptr, &typeless), E_POINTER},
      {"a moniker asked for",
       mapper2->RegisterFilter(kWrapper, u"x", &moniker, nullptr, nullptr, &good), E_NOTIMPL},
      {"categories", mapper2->CreateCategory(kCategory, MERIT_NORMAL, u"x"), E_NOTIMPL},
      {"old: no name", mapper->RegisterFilter(kWrapper, nullptr, MERIT_NORMAL), E_POINTER},
      {"old: a pin without a name",
       mapper->RegisterPin(kWrapper, nullptr, FALSE, FALSE, FALSE, FALSE, GUID_NULL, u""),
       E_POINTER},
      {"old: a type for no pin", mapper->RegisterPinType(kWrapper, nullptr, GUID_NULL, GUID_NULL),
       E_POINTER},
      {"old: instances", mapper->RegisterFilterInstance(kWrapper, u"x", nullptr), E_NOTIMPL},
      {"old: instances", mapper->UnregisterFilterInstance(kWrapper), E_NOTIMPL},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(moniker, nullptr);
  // Checked once after all refusals: not even the mapper's own key may have been created on the
  // way to an error.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");

  // Neither answers for the other generation, and neither can be aggregated.
  void* other = nullptr;
  EXPECT_EQ(mapper2->QueryInterface(IID_IFilterMapper, &other), E_NOINTERFACE);
  EXPECT_EQ(mapper->QueryInterface(IID_IFilterMapper2, &other), E_NOINTERFACE);
  // IID_IUnknown is what COM requires when an outer object is passed, so the refusal is about
  // aggregation itself and not about the interface asked for.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, mapper2.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &other),
            CLASS_E_NOAGGREGATION);
}

TEST(FilterMappers, ACallIsOneTransactionThatAFailureUndoesWhole) {
  ComPtr<IFilterMapper2> mapper = NewMapper();
  const REGFILTER2 one = WrapperRecord(1), two = WrapperRecord(2);
  // The old entry differs from the new one in both name and number of pins, so a half-finished
  // replacement would show in the dump.
  ASSERT_EQ(mapper->RegisterFilter(kWrapper, u"Before", nullptr, nullptr, nullptr, &one), S_OK);
  const std::string before = DumpTree(HKEY_CLASSES_ROOT, kEntry);

  // Fails on the second pin's types, after the old entry was removed and half the new written.
  StandinTestFailRegistryCallOnKey(("HKEY_CLASSES_ROOT\\" + kEntry + "\\Pins\\0001\\Types").c_str(),
                                   ERROR_DISK_FULL);
  EXPECT_EQ(mapper->RegisterFilter(kWrapper, u"After", nullptr, nullptr, nullptr, &two),
            HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), before);

  ComPtr<IFilterMapper> old = OldMapper();
  // This time the failure is chosen by count and not by key. The error must come back as it is:
  // reporting it as kNotFound would tell the caller that the filter is gone while its entry is
  // still there.
  StandinTestFailRegistryCall(1, ERROR_BUSY);
  EXPECT_EQ(old->UnregisterFilter(kWrapper), HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kEntry), before);
}

TEST(FilterMappers, AnotherProcessSeesTheEntriesAndTheyItsOwn) {
  ChildProcess registering({VELMORA_REGISTRY_WRITER, "register-filter"});
  // The other process must have ended, with exit code 0, before its entry is read. Otherwise the
  // check would race with the writing.
  ASSERT_EQ(registering.Wait(), 0);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT,
                        "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\"
                        "{2B7D4E61-9A3C-4F58-8E21-C4D5E6F70819}",
                        ""),
            "Registered elsewhere");
  // Sharing works in both directions: this process removes through the old mapper what the other
  // one registered, and the emptied category and mapper keys go with it.
  EXPECT_EQ(OldMapper()->UnregisterFilter(kElsewhereFilter), S_OK);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
}

}  // namespace
