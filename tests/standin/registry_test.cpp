// The registry on its own, through the Reg...A functions: names compared without regard to
// ASCII case, typed values, what is missing, the deletion rules, handles and their rights,
// paths, enumeration, caller text kept out of the SQL, injected failures, and the file: kept
// across connections, marked as ours, found where the environment says.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"

namespace {

using namespace std::string_literals;

// Stores exactly the bytes given, so a terminator is stored only when the string contains one.
LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

LONG SetNumber(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

// A failed query is reported without stopping the test, and the result is then whatever value
// holds, which starts at 0.
DWORD Number(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof(value), type = 0;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  return value;
}

// Makes the missing keys along the path as well and closes the handle at once, for tests that need
// only the key to exist.
void CreateKey(const char* path) {
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, key.put()), ERROR_SUCCESS) << path;
}

// Each name is written in one spelling and used in another. The dump at the end must show
// "MixedCase" and "Value", the spellings that came first, although later calls used others.
TEST(RegistryNames, CompareWithoutRegardToAsciiCaseAndKeepTheirFirstSpelling) {
  KeyHolder created;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\MixedCase", created.put()), ERROR_SUCCESS);
  ASSERT_EQ(SetNumber(created.get(), "Value", 7), ERROR_SUCCESS);

  KeyHolder opened;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "VELMORA\\mixedcase", 0, KEY_ALL_ACCESS, opened.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(Number(opened.get(), "VALUE"), 7u);
  ASSERT_EQ(SetNumber(opened.get(), "value", 8), ERROR_SUCCESS);
  // The write went through the other handle and another spelling, so reading 8 here proves that
  // both reach one value and not two that differ in case.
  EXPECT_EQ(Number(created.get(), "Value"), 8u);
  KeyHolder again;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "velmora\\MIXEDCASE", again.put()), ERROR_SUCCESS);

  // Beyond ASCII the bytes must match: "É" (C3 89) and "é" (C3 A9) are two keys.
  CreateKey("Velmora\\\xC3\x89tage");
  CreateKey("Velmora\\\xC3\xA9tage");
  // The third create, in yet another spelling, must have opened the existing key, so just one
  // MixedCase is listed. The two accented names sort by their second byte, 89 before A9.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"),
            ".\n"
            "MixedCase\n"
            "  Value = REG_DWORD 0x8\n"
            "\xC3\x89tage\n"
            "\xC3\xA9tage\n");
}

// One value to store, with the exact line DumpTree must print for it.
struct TypedValue {
  const char* what;
  const char* name;
  DWORD type;
  // A std::string, because the data may hold zeros; the s suffix on the literals below keeps them,
  // where a plain C string would end at the first.
  std::string data;
  const char* dumped;
};

// The order of the rows matters: values are dumped in the order they were first set, and the
// expected text is built by adding up these lines. The number's bytes 00 00 20 00 have their
// lowest byte first, giving 0x200000. The REG_MULTI_SZ row appears as hex because ShowData gives
// text only for the two single-string types.
const TypedValue kTypedValues[] = {
    {"string counting its terminator", "Text", REG_SZ, "Velmora\0"s,
     "  Text = REG_SZ \"Velmora\"\\0\n"},
    {"string without a terminator", "Bare", REG_SZ, "abc"s, "  Bare = REG_SZ \"abc\"\n"},
    {"empty string", "Empty", REG_SZ, "\0"s, "  Empty = REG_SZ \"\"\\0\n"},
    {"number", "Merit", REG_DWORD, "\x00\x00\x20\x00"s, "  Merit = REG_DWORD 0x200000\n"},
    {"bytes with zeros inside", "Bytes", REG_BINARY, "\x00\x01\x00\xFF"s,
     "  Bytes = REG_BINARY 000100FF\n"},
    {"no bytes at all", "Nothing", REG_BINARY, ""s, "  Nothing = REG_BINARY \n"},
    {"several strings", "Multi", REG_MULTI_SZ, "a\0bc\0\0"s,
     "  Multi = REG_MULTI_SZ 610062630000\n"},
    {"default value", "", REG_SZ, "Default\0"s, "  (default) = REG_SZ \"Default\"\\0\n"},
};

// Stores every row under one key, compares the whole dump, then queries each value three ways: for
// its size alone, into a buffer that just fits, and into one that is a byte short.
TEST(RegistryValues, KeepTypeAndBytesAndReportTheirSize) {
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Typed", key.put()), ERROR_SUCCESS);
  std::string dumped = ".\n";
  for (const TypedValue& c : kTypedValues) {
    ASSERT_EQ(SetBytes(key.get(), c.name, c.type, c.data), ERROR_SUCCESS) << c.what;
    dumped += c.dumped;
  }
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora\\Typed"), dumped);

  for (const TypedValue& c : kTypedValues) {
    SCOPED_TRACE(c.what);
    const DWORD size = static_cast<DWORD>(c.data.size());
    DWORD type = 0, reported = 0;
    // The size alone.
    ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, nullptr, &reported),
              ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(reported, size);
    // A buffer of exactly that size.
    std::vector<BYTE> buffer(size + 1, 0xAA);
    // The buffer has one byte more than the call is told of, so an overrun by a single byte shows
    // in buffer[size]. For the value with no data, that extra byte also keeps data() from being
    // null, which would ask for the size alone.
    reported = size;
    ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, buffer.data(), &reported),
              ERROR_SUCCESS);
    EXPECT_EQ(reported, size);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), c.data);
    EXPECT_EQ(buffer[size], 0xAA) << "written past the data";
    // One byte short: nothing written, the size needed reported.
    if (size > 0) {
      // Skipped for the value with no bytes, where size - 1 would wrap round to the largest DWORD.
      std::vector<BYTE> shortBuffer(size, 0xAA);
      reported = size - 1;
      EXPECT_EQ(
          RegQueryValueExA(key.get(), c.name, nullptr, nullptr, shortBuffer.data(), &reported),
          ERROR_MORE_DATA);
      EXPECT_EQ(reported, size);
      // The whole buffer must be untouched: a partial copy together with ERROR_MORE_DATA would be
      // wrong.
      EXPECT_EQ(shortBuffer, std::vector<BYTE>(size, 0xAA));
    }
  }
  // A null name is the default value too.
  DWORD reported = 0;
  EXPECT_EQ(RegQueryValueExA(key.get(), nullptr, nullptr, nullptr, nullptr, &reported),
            ERROR_SUCCESS);
  // "Default" is 7 characters, and its stored terminator makes 8.
  EXPECT_EQ(reported, 8u);
}

// The text is 19 characters but the length passed is 3, so a call that obeyed the length would
// store "Vel". The two refused calls name a key that does not exist, and the dump shows that
// neither made it.
TEST(RegistryValues, RegSetValueAWritesAStringDefaultValueOfASubkeyWithItsTerminator) {
  // The length argument is not used: the string's own length is.
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Legacy", REG_SZ, "Velmora PCM Wrapper", 3),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Other", REG_DWORD, "x", 1),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Other", REG_SZ, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"),
            ".\n"
            "Legacy\n"
            "  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n");
}

// Each call names something absent below a key that is there, so the error must come from the
// missing item and not from the handle.
TEST(RegistryValues, WhatIsMissingIsNotFound) {
  CreateKey("Velmora\\Present");
  KeyHolder present;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Present", 0, KEY_ALL_ACCESS, present.put()),
            ERROR_SUCCESS);
  struct Case {
    const char* what;
    std::function<LONG()> call;
  };
  // Starts as something other than null, so that the check after the loop can tell a handle
  // cleared by the failed opens from one never written.
  HKEY opened = reinterpret_cast<HKEY>(1);
  const Case kCases[] = {
      {"open a missing key",
       [&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Absent", 0, KEY_READ, &opened); }},
      {"open below a missing key",
       [&] {
         return RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Absent\\Below", 0, KEY_READ, &opened);
       }},
      {"query a missing value",
       [&] {
         return RegQueryValueExA(present.get(), "Absent", nullptr, nullptr, nullptr, nullptr);
       }},
      {"query a default value never set",
       [&] { return RegQueryValueExA(present.get(), "", nullptr, nullptr, nullptr, nullptr); }},
      {"delete a missing value", [&] { return RegDeleteValueA(present.get(), "Absent"); }},
      {"delete a missing key", [&] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, "Velmora\\Absent"); }},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.call(), ERROR_FILE_NOT_FOUND) << c.what;
  }
  EXPECT_EQ(opened, nullptr) << "a failed open hands out no handle";
  // Looking for "Absent" and for a key below it must not have made either one.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), ".\nPresent\n");
}

// Tries to delete the parent first, while it still has a subkey, then the leaf, and then makes the
// leaf again to see that its value did not outlive it.
TEST(RegistryDeletion, AKeyWithSubkeysStaysAndALeafGoesWithItsValues) {
  {
    // The inner scope closes the child's handle before the deletions, so what refuses the parent
    // is its subkey and not an open handle.
    KeyHolder child;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Parent\\Child", child.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(SetNumber(child.get(), "Value", 1), ERROR_SUCCESS);
  }
  const std::string before = DumpTree(HKEY_CLASSES_ROOT, "Velmora");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Velmora\\Parent"), ERROR_ACCESS_DENIED);
  // Comparing whole dumps shows that the refused deletion took nothing away, not even the child's
  // value.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), before);

  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "VELMORA\\parent\\CHILD"), ERROR_SUCCESS);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), ".\nParent\n");
  CreateKey("Velmora\\Parent\\Child");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora\\Parent\\Child"), ".\n")
      << "a key made again has none of the old values";

  // The roots are not the caller's to delete, nor is a key through an empty name of a root.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
}

// A handle belongs to the key it was opened on and not to that key's path. In the first round the
// path is gone; in the second a new key stands there, and the old handle must not reach it. The
// holder's own closing at the end must still succeed, since KeyHolder checks it.
TEST(RegistryDeletion, AHandleToADeletedKeyReportsItEvenAfterTheKeyIsMadeAgain) {
  KeyHolder doomed;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Doomed", doomed.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Velmora\\Doomed"), ERROR_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "deleted" : "made again");
    KeyHolder sub;
    EXPECT_EQ(RegCreateKeyA(doomed.get(), "Sub", sub.put()), ERROR_KEY_DELETED);
    EXPECT_EQ(SetNumber(doomed.get(), "Value", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(doomed.get(), "Value", nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    char name[16];
    DWORD size = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(doomed.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // In the first round this makes the new key that the second round tests against; in the second
    // it only opens it.
    CreateKey("Velmora\\Doomed");
  }
}

// Runs every kind of call against every kind of bad handle. The null row also shows that a null
// handle is an error and does not stand for a root.
TEST(RegistryHandles, ClosedAndMadeUpHandlesAreRefusedByEveryCall) {
  HKEY closed = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Closed", &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // Its address is readable memory that was never handed out as a handle, so having a valid
  // address is not enough to be accepted.
  int onTheStack = 0;
  struct Handle {
    const char* what;
    HKEY key;
  };
  const Handle kHandles[] = {
      {"closed", closed},
      {"made up", reinterpret_cast<HKEY>(0x1234)},
      {"an address", reinterpret_cast<HKEY>(&onTheStack)},
      {"null", nullptr},
  };
  struct Call {
    const char* what;
    std::function<LONG(HKEY)> call;
  };
  char name[64];
  DWORD size = 0;
  HKEY out = nullptr;
  const Call kCalls[] = {
      {"RegCreateKeyA", [&](HKEY k) { return RegCreateKeyA(k, "Sub", &out); }},
      {"RegOpenKeyExA", [&](HKEY k) { return RegOpenKeyExA(k, "", 0, KEY_READ, &out); }},
      {"RegSetValueA", [&](HKEY k) { return RegSetValueA(k, "", REG_SZ, "x", 1); }},
      {"RegSetValueExA", [&](HKEY k) { return SetNumber(k, "V", 1); }},
      {"RegQueryValueExA",
       [&](HKEY k) { return RegQueryValueExA(k, "V", nullptr, nullptr, nullptr, &size); }},
      {"RegEnumKeyExA",
       [&](HKEY k) {
         // Enumeration reads the capacity from size and may write a length back, so it is set
         // again before each call.
         size = sizeof(name);
         return RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegEnumValueA",
       [&](HKEY k) {
         size = sizeof(name);
         return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegDeleteKeyA", [&](HKEY k) { return RegDeleteKeyA(k, "Sub"); }},
      {"RegDeleteValueA", [&](HKEY k) { return RegDeleteValueA(k, "V"); }},
      {"RegCloseKey", [&](HKEY k) { return RegCloseKey(k); }},
  };
  // A refused call does not count as a registry call: the injected failure waits.
  StandinTestFailRegistryCall(1, ERROR_DISK_FULL);
  for (const Handle& h : kHandles) {
    for (const Call& c : kCalls) {
      EXPECT_EQ(c.call(h.key), ERROR_INVALID_HANDLE) << c.what << " with a " << h.what << " handle";
      // Checked after every call, although only the create and open calls are given out: a refused
      // call must not leave a handle there.
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS) << "a root stays open";
  KeyHolder key;
  // The failure set before the loop lands here, after 40 refused calls (4 handles, 10 calls each)
  // and the closing of a root, none of which used it up.
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Later", key.put()), ERROR_DISK_FULL);
}

// Switching the registry to another file cuts off the handles opened on the first. They can no
// longer write, which would otherwise land in the wrong file, but closing them still works, so a
// KeyHolder that outlives a switch does not fail its test.
TEST(RegistryHandles, HandlesOfAnotherFileAreNoLongerValidButStillClose) {
  TemporaryFolder folder;
  // A bare handle instead of a KeyHolder, because its closing is itself checked while the other
  // file is in use.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Before", &key), ERROR_SUCCESS);
  StandinTestUseRegistryFile((folder / "other.db").c_str());
  EXPECT_EQ(SetNumber(key, "V", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), "(missing)");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Null goes back to the file the environment names, where the key made at the start must still
  // be.
  StandinTestUseRegistryFile(nullptr);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), ".\nBefore\n");
}

// A set of rights to open a key with, and the result each of seven calls must then give.
struct Rights {
  const char* what;
  REGSAM desired;
  // The results of: query a value, enumerate subkeys, enumerate values, set a value, delete a
  // value, create a new subkey, open the existing subkey through RegCreateKeyA.
  LONG query, enumKeys, enumValues, set, remove, createNew, createExisting;
};

// Short names for the two possible results, so that each row of the table fits on one line.
constexpr LONG S = ERROR_SUCCESS;
constexpr LONG D = ERROR_ACCESS_DENIED;

// The results follow the order of the fields in Rights. KEY_QUERY_VALUE covers enumerating values
// as well as querying one, but not listing subkeys. The last column is a success in every row,
// even with no rights: opening an existing subkey through RegCreateKeyA needs none on the parent,
// while making a new one does.
const Rights kRights[] = {
    {"KEY_READ", KEY_READ, S, S, S, D, D, D, S},
    {"KEY_WRITE", KEY_WRITE, D, D, D, S, S, S, S},
    {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, S, D, S, D, D, D, S},
    {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, D, S, D, D, D, D, S},
    {"no rights", 0, D, D, D, D, D, D, S},
    {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, S, S, S, S, S, S, S},
    {"GENERIC_READ", GENERIC_READ, S, S, S, D, D, D, S},
    {"GENERIC_WRITE", GENERIC_WRITE, D, D, D, S, S, S, S},
    {"GENERIC_ALL", GENERIC_ALL, S, S, S, S, S, S, S},
};

// Prepares a key with one value and one subkey, opens it again with the row's rights, and makes
// the seven calls in the order of the table's columns.
TEST(RegistryHandles, EachCallNeedsItsRight) {
  int row = 0;
  for (const Rights& r : kRights) {
    SCOPED_TRACE(r.what);
    // A path of its own for each row, because rows that may write leave the key changed: "New"
    // set, "Old" deleted and "Made" created.
    const std::string path = "Velmora\\Rights" + std::to_string(row++);
    {
      KeyHolder full;
      // Making the subkey makes the row's key on the way, and that key is then opened with full
      // access to receive its value.
      ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (path + "\\Existing").c_str(), full.put()),
                ERROR_SUCCESS);
      KeyHolder parent;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, parent.put()),
                ERROR_SUCCESS);
      ASSERT_EQ(SetNumber(parent.get(), "Old", 1), ERROR_SUCCESS);
    }
    KeyHolder key;
    // Opening must succeed even when no rights are asked for; what is missing shows only in the
    // calls that follow.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, r.desired, key.put()),
              ERROR_SUCCESS);
    DWORD size = 0;
    // The reading calls come before the writing ones, since a row with write access deletes "Old"
    // further down.
    EXPECT_EQ(RegQueryValueExA(key.get(), "Old", nullptr, nullptr, nullptr, &size), r.query);
    char name[64];
    size = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              r.enumKeys);
    size = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              r.enumValues);
    EXPECT_EQ(SetNumber(key.get(), "New", 2), r.set);
    EXPECT_EQ(RegDeleteValueA(key.get(), "Old"), r.remove);
    KeyHolder made, existing;
    EXPECT_EQ(RegCreateKeyA(key.get(), "Made", made.put()), r.createNew);
    EXPECT_EQ(RegCreateKeyA(key.get(), "Existing", existing.put()), r.createExisting);
  }
}

// Covers where a backslash may stand and how long one name may be. The limit applies to each name
// and not to the path: the 255-byte name is accepted although "Velmora\" in front makes the path
// 263 bytes.
TEST(RegistryPaths, ANameIsRelativeAndNotEmptyAndAtMost255Bytes) {
  struct Case {
    const char* what;
    std::string path;
    LONG expected;
  };
  const Case kCases[] = {
      {"leading backslash", "\\Velmora\\A", ERROR_BAD_PATHNAME},
      {"empty name inside", "Velmora\\\\A", ERROR_BAD_PATHNAME},
      {"two trailing backslashes", "Velmora\\B\\\\", ERROR_BAD_PATHNAME},
      {"one trailing backslash", "Velmora\\C\\", ERROR_SUCCESS},
      {"name of 255 bytes", "Velmora\\" + std::string(255, 'n'), ERROR_SUCCESS},
      {"name of 256 bytes", "Velmora\\" + std::string(256, 'm'), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : kCases) {
    KeyHolder key;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, c.path.c_str(), key.put()), c.expected) << c.what;
    // Ties the handle to the result both ways: a success must give one, and a refusal must leave
    // null.
    EXPECT_EQ(key.get() != nullptr, c.expected == ERROR_SUCCESS) << c.what;
  }
  // One trailing backslash is ignored, so the key is plainly "C". Neither "A" nor "B" is listed: a
  // bad path is refused before any of its earlier names are made.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), ".\nC\n" + std::string(255, 'n') + "\n");
}

// A tree at most 512 levels deep, as the platform keeps it: a key 512 levels below its root
// is made and opened; one below it is refused, whether asked for from its parent or in one
// path from the root, and nothing of a refused path stays.
TEST(RegistryPaths, NoKeyIsMadeDeeperThan512LevelsBelowItsRoot) {
  // The first name counts as level 1, so count - 1 names are added: levels("Velmora", 3) gives
  // Velmora\k\k.
  auto levels = [](const char* first, int count) {
    std::string path = first;
    for (int level = 2; level <= count; ++level) path += "\\k";
    return path;
  };
  const std::string deepest = levels("Velmora", 512);
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, deepest.c_str(), key.put()), ERROR_SUCCESS);
  KeyHolder opened;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, deepest.c_str(), 0, KEY_READ, opened.put()),
            ERROR_SUCCESS);
  KeyHolder below;
  // The path given here is a single name, so the depth has to be counted from the root and not
  // from the handle: "Below" would be level 513.
  EXPECT_EQ(RegCreateKeyA(key.get(), "Below", below.put()), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(below.get(), nullptr);
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, levels("Other", 513).c_str(), below.put()),
            ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(below.get(), nullptr);
  // The first 512 levels of the refused path would be allowed by themselves, but the path is made
  // whole or not at all, so even its top key is missing.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Other"), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, deepest), ".\n");
}

// Makes the subkeys and values out of name order, so that the two orders of enumeration can be
// told apart, then tries a name buffer and a data buffer that are too small.
TEST(RegistryEnumeration, SubkeysInNameOrderValuesInTheOrderFirstSet) {
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Enum", key.put()), ERROR_SUCCESS);
  for (const char* sub : {"b", "A", "c"}) {
    KeyHolder child;
    ASSERT_EQ(RegCreateKeyA(key.get(), sub, child.put()), ERROR_SUCCESS);
  }
  // The second "y" replaces the data of the first and keeps its place, so the values come out as
  // z, y, x.
  for (const char* value : {"z", "y", "x", "y"}) {
    ASSERT_EQ(SetBytes(key.get(), value, REG_SZ, std::string(value) + "-data"), ERROR_SUCCESS);
  }
  std::vector<std::string> keys;
  for (DWORD index = 0;; ++index) {
    char name[8];
    DWORD size = sizeof(name);
    FILETIME written{};
    const LONG error =
        RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, &written);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(size, 1u) << "characters without the terminator";
    // After 2020-01-01 in FILETIME units.
    EXPECT_GT((ULONGLONG{written.dwHighDateTime} << 32) | written.dwLowDateTime,
              132223104000000000ull);
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "c"}));

  char name[8];
  // The capacity passed in counts the terminator, and so does the size reported on failure, here
  // 2. A success reports the length without it, as the loop above checks with 1.
  DWORD size = 1;  // "A" needs 2 with its terminator
  EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u);

  std::vector<std::string> values;
  for (DWORD index = 0;; ++index) {
    char valueName[8];
    DWORD nameSize = sizeof(valueName);
    const LONG error =
        RegEnumValueA(key.get(), index, valueName, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    values.push_back(valueName);
  }
  // Three names for four writes: setting "y" again added no second entry.
  EXPECT_EQ(values, (std::vector<std::string>{"z", "y", "x"}));

  // Data that does not fit: nothing written, both sizes as needed.
  char valueName[8];
  DWORD nameSize = sizeof(valueName);
  BYTE data[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  DWORD dataSize = sizeof(data);
  DWORD type = 0;
  EXPECT_EQ(RegEnumValueA(key.get(), 0, valueName, &nameSize, nullptr, &type, data, &dataSize),
            ERROR_MORE_DATA);
  // The six bytes of "z-data" were stored without a terminator, and the buffer holds only four.
  EXPECT_EQ(dataSize, 6u);  // "z-data"
  // Still the capacity of 8 and not the name's length of 1: when only the data is too large, the
  // name's size is left as it was passed in.
  EXPECT_EQ(nameSize, sizeof(valueName)) << "the name fitted";
  EXPECT_EQ(data[0], 0xAA);
}

// Each text serves as key name, value name and data at once, so it goes through all the places
// where a caller's text could end up in a statement.
TEST(RegistryText, CallersTextIsDataAndNeverSql) {
  const char* kNames[] = {
      "Robert'); DROP TABLE registry_keys; --",
      "x' OR '1'='1",
      "\"quoted\"",
      "percent % and underscore _",
  };
  for (const char* text : kNames) {
    KeyHolder key;
    ASSERT_EQ(
        RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string("Velmora\\") + text).c_str(), key.put()),
        ERROR_SUCCESS)
        << text;
    // The terminator is added by hand because SetBytes stores just what it is given.
    ASSERT_EQ(SetBytes(key.get(), text, REG_SZ, std::string(text) + '\0'), ERROR_SUCCESS);
  }
  // Read back in a second loop, after all the names are written, so that damage done by a later
  // name to an earlier key would show.
  for (const char* text : kNames) {
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, std::string("Velmora\\") + text, text), text);
  }
  // "_" is no wildcard: it names no other key.
  KeyHolder missing;
  // Differs from the fourth name only in its last character, where the stored "_" would match "a"
  // if it were read as a pattern.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\percent % and underscore a", 0, KEY_READ,
                          missing.put()),
            ERROR_FILE_NOT_FOUND);
}

// Four threads make the same 50 subkeys at the same time, and each sets a value of its own in
// every one. Both races are covered: two threads creating one key, and two threads writing to one
// key.
TEST(RegistryThreads, ThreadsWritingTheSameKeyLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 50;
  // One counter per thread, so the threads share no element and need no lock; the counters are
  // read only after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kValues; ++i) {
        KeyHolder key;
        const std::string sub = "Velmora\\Shared\\Sub" + std::to_string(i);
        const std::string name = "t" + std::to_string(t);
        // Failures are counted here and checked on the main thread, where a message can name the
        // thread they belong to.
        if (RegCreateKeyA(HKEY_CLASSES_ROOT, sub.c_str(), key.put()) != ERROR_SUCCESS ||
            SetNumber(key.get(), name.c_str(), DWORD(i)) != ERROR_SUCCESS) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  for (int i = 0; i < kValues; ++i) {
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Velmora\\Shared\\Sub" + std::to_string(i)).c_str(),
                            0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    // Every subkey must hold the values t0 to t3, 200 in all, so a lost write shows up as a
    // missing value.
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(Number(key.get(), ("t" + std::to_string(t)).c_str()), DWORD(i));
    }
  }
}

// The count of 3 runs over setting "First", opening the key again and setting "Third", which is
// the one that fails. "Fourth" shows that the failure fires once and that the handle still works
// afterwards.
TEST(RegistryInjectedFailures, TheNthCallFailsWithTheChosenErrorAndChangesNothing) {
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Injected", key.put()), ERROR_SUCCESS);
  StandinTestFailRegistryCall(3, ERROR_DISK_FULL);
  EXPECT_EQ(SetNumber(key.get(), "First", 1), ERROR_SUCCESS);
  key.reset();  // closing is not a counted call
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Injected", 0, KEY_ALL_ACCESS, key.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(SetNumber(key.get(), "Third", 3), ERROR_DISK_FULL);
  EXPECT_EQ(SetNumber(key.get(), "Fourth", 4), ERROR_SUCCESS);
  // "Third" is missing altogether: the failing write left no empty value behind.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora\\Injected"),
            ".\n  First = REG_DWORD 0x1\n  Fourth = REG_DWORD 0x4\n");

  StandinTestFailRegistryCall(1, ERROR_ACCESS_DENIED);
  // Clears the failure before any call could meet it, so the next write succeeds.
  StandinTestClearFailures();
  EXPECT_EQ(SetNumber(key.get(), "Cleared", 5), ERROR_SUCCESS);
}

// A failure can also wait for one key instead of a call count. It fires only for a call that
// addresses that key itself, not for one that passes through it on the way to a subkey.
TEST(RegistryInjectedFailures, AFailureOnAKeyFiresOnceOnThatKeyOnly) {
  // Written in another case than the keys below, because the path is matched without regard to
  // case, as names are elsewhere.
  StandinTestFailRegistryCallOnKey("hkey_classes_root\\VELMORA\\Target", ERROR_CANTWRITE);
  CreateKey("Velmora\\Other");
  // Target itself comes into being here as a step on the path, and even that does not set off the
  // failure.
  CreateKey("Velmora\\Target\\Below");  // addresses Below, not Target
  KeyHolder target;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Target\\Below", 0, KEY_READ, target.put()),
            ERROR_SUCCESS);
  target.reset();
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Target", 0, KEY_READ, target.put()),
            ERROR_CANTWRITE);
  EXPECT_EQ(target.get(), nullptr);
  // The same open again, now a success, since the failure was used up by the call before.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Target", 0, KEY_ALL_ACCESS, target.put()),
            ERROR_SUCCESS);

  // Two pending on one key fire on its next two calls; a write that fails leaves nothing.
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Velmora\\Target", ERROR_DISK_FULL);
  StandinTestFailRegistryCallOnKey("HKEY_CLASSES_ROOT\\Velmora\\Target", ERROR_BUSY);
  // The two failures fire in the order they were set. One call reaches the key through a handle
  // and the other through its path from the root, and both count as calls on that key.
  EXPECT_EQ(SetNumber(target.get(), "V", 1), ERROR_DISK_FULL);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Target", REG_SZ, "x", 1), ERROR_BUSY);
  // Neither "V" nor a default value is there, so both failed writes left the key as it was.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora\\Target"), ".\nBelow\n");
}

TEST(RegistryFile, IsMarkedAsOursAndKeepsWhatWasWritten) {
  // VELMORA_REGISTRY must be set when this test runs, because a std::string cannot be made from
  // null.
  const std::string path = std::getenv("VELMORA_REGISTRY");
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Kept", REG_SZ, "across connections", 0),
            ERROR_SUCCESS);
  StandinTestUseRegistryFile(path.c_str());  // a new connection to the same file
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, "Velmora\\Kept", ""), "across connections");

  sqlite3* db = nullptr;
  // Opened read-only through SQLite itself, so the marks are read from the file without the
  // registry functions and without changing it.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  for (const auto& [pragma, expected] :
       {std::pair{"PRAGMA application_id", 0x564C5247}, std::pair{"PRAGMA user_version", 1}}) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), expected) << pragma;
    // The statement has to be finalized before the database is closed, as sqlite3_close refuses
    // while one is left.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

// Sets environment variables for its lifetime (null unsets), then restores them.
class ScopedEnvironment {
 public:
  // Each name should be listed only once: values are restored from front to back, so a second
  // entry would put back what the first one had set.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> settings) {
    for (const auto& [name, value] : settings) {
      // The old value is copied into saved_ before the change, because setenv and unsetenv may
      // invalidate the pointer getenv returned.
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old ? old : ""});
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& s : saved_) {
      if (s.present) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }

 private:
  // present keeps a variable that was set but empty apart from one that was not set, so that each
  // goes back to what it was.
  struct Saved {
    std::string name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Runs with VELMORA_REGISTRY unset, so that the file's place has to come from XDG_DATA_HOME or
// HOME. The home folder starts out empty, so every folder on the way to the file must be made too.
TEST(RegistryFile, LivesWhereTheEnvironmentSaysInFoldersMadeAsNeeded) {
  TemporaryFolder home;
  struct Case {
    const char* what;
    std::string xdgDataHome;  // empty: unset
    std::string expected;
  };
  const Case kCases[] = {
      {"the XDG data folder", home / "data", home / "data/velmora/registry.db"},
      {"a relative XDG data folder is ignored", "relative/data",
       home / ".local/share/velmora/registry.db"},
      {"no XDG data folder", "", home / ".local/share/velmora/registry.db"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope ends the changed environment before the last switch of each round.
      ScopedEnvironment environment{
          {"VELMORA_REGISTRY", nullptr},
          {"XDG_DATA_HOME", c.xdgDataHome.empty() ? nullptr : c.xdgDataHome.c_str()},
          {"HOME", home.path().c_str()}};
      // Drops the current connection, so that the next registry call looks the path up again under
      // the environment just set.
      StandinTestUseRegistryFile(nullptr);
      CreateKey("Velmora\\Here");
      EXPECT_TRUE(FileExists(c.expected)) << c.expected;
      // The second and third rows expect the same file; without removing it, the third would pass
      // on what the second had left.
      std::remove(c.expected.c_str());
    }
    // Comes after the environment is restored, so that later calls go back to the usual file and
    // not to one under the temporary home.
    StandinTestUseRegistryFile(nullptr);
  }
}

// Tries two paths where no file can be made: one that is itself a folder, and one that would need
// a folder where a plain file stands.
TEST(RegistryFile, AFileThatCannotBeMadeAnswersErrorCantOpen) {
  TemporaryFolder folder;
  WriteFileBytes(folder / "plain", "a file, not a folder");
  for (const std::string& path : {folder.path(), folder / "plain/registry.db"}) {
    StandinTestUseRegistryFile(path.c_str());
    KeyHolder key;
    // Checked on the first registry call after the switch, since StandinTestUseRegistryFile itself
    // gives no result that is looked at here.
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora", key.put()), ERROR_CANTOPEN) << path;
  }
  // Leaves the unusable path before the temporary folder is removed at the end of the test.
  StandinTestUseRegistryFile(nullptr);
}

}  // namespace
