// The registry's file against the world: damaged and foreign files refused with ERROR_BADDB
// by every kind of call and left byte for byte as they were, and two real processes writing
// the same keys at once losing nothing of each other's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/interfaces.h"
#include "platform/registry.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/standin/registry_writer.h"

namespace {

// Prepares registry files and other connections with plain SQLite, then makes registry calls
// against them and checks both the answers and what is left in the file.
// StandinTestUseRegistryFile switches the registry to a test's own path, and a null path ends that
// use, which has to happen before the file is read back. The contention tests hold a transaction
// on a second connection while the registry call runs on another thread. The last test uses two
// child processes started through a pipe.
void RunSql(const std::string& path, const std::vector<const char*>& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const char* sql : statements) {
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  sqlite3_close(db);
}

// A registry file the stand-in made, with a few keys, closed again.
void MakeOurs(const std::string& path) {
  StandinTestUseRegistryFile(path.c_str());
  // Enough keys to take the file past its first page; the damaged-page row asserts at least 8192
  // bytes, two pages of 4096.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, ("Velmora\\Key" + std::to_string(i)).c_str(), REG_SZ,
                           "some data to fill the pages", 0),
              ERROR_SUCCESS);
  }
  // Ends the use of the file before the caller edits its bytes or opens it with SQLite directly.
  StandinTestUseRegistryFile(nullptr);
}

struct RefusedFile {
  const char* what;
  std::function<void(const std::string& path)> make;
};

// Together the rows cover content that is no database, databases of other origin, and files that
// began as valid registries. In the last two the first page is left whole, so the file's header
// still reads well and the damage lies beyond it.
const RefusedFile kRefusedFiles[] = {
    {"text, no database",
     [](const std::string& path) {
       std::string text;
       for (int i = 0; i < 200; ++i) text += "This is not a registry.\n";
       WriteFileBytes(path, text);
     }},
    {"random bytes",
     [](const std::string& path) {
       // The fixed seed gives the same bytes on each run, so a failure can be repeated.
       std::mt19937 random(1);
       std::string bytes(8192, '\0');
       for (char& b : bytes) b = static_cast<char>(random());
       WriteFileBytes(path, bytes);
     }},
    {"another program's SQLite database",
     [](const std::string& path) {
       // Leaves application_id at SQLite's default of 0, which a new, empty database has too. Only
       // the table it holds shows that it is in use by someone else.
       RunSql(path, {"CREATE TABLE songs (title TEXT)", "INSERT INTO songs VALUES ('Velmora')"});
     }},
    {"an SQLite database marked as another program's",
     [](const std::string& path) { RunSql(path, {"PRAGMA application_id = 1234"}); }},
    {"ours, with a newer schema version",
     [](const std::string& path) {
       MakeOurs(path);
       // Changes only the version number in the header; the tables remain as MakeOurs wrote them.
       RunSql(path, {"PRAGMA user_version = 2"});
     }},
    {"ours, with a damaged page",
     [](const std::string& path) {
       MakeOurs(path);
       std::string bytes = ReadFileBytes(path);
       ASSERT_GE(bytes.size(), 8192u);
       // The second page holds the keys' table.
       for (std::size_t i = 4096; i < 8192; ++i) bytes[i] = '\x5A';
       WriteFileBytes(path, bytes);
     }},
    {"ours, cut to its first page",
     [](const std::string& path) {
       MakeOurs(path);
       WriteFileBytes(path, ReadFileBytes(path).substr(0, 4096));
     }},
};

constexpr CLSID kUnregisteredClass = MakeGuid("5D1C8B3A-0E2F-4A67-9B84-C3D2E1F0A9B8");
// The mapper's methods return an HRESULT, so the Win32 code arrives wrapped, while the Reg
// functions return it bare.
constexpr HRESULT kBadDb = HRESULT_FROM_WIN32(ERROR_BADDB);

TEST(RegistryRefusedFiles, EveryCallAnswersErrorBadDbAndTheFileStaysAsItWas) {
  for (const RefusedFile& file : kRefusedFiles) {
    SCOPED_TRACE(file.what);
    TemporaryFolder folder;
    const std::string path = folder / "registry.db";
    file.make(path);
    const std::string before = ReadFileBytes(path);
    // An empty file would spoil the row, since SQLite takes it for a new database.
    ASSERT_FALSE(before.empty());
    // Taken before the registry points at the file: the mappers come from the class table.
    ComPtr<IFilterMapper2> mapper2;
    ComPtr<IFilterMapper> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, mapper2.put_void()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               mapper.put_void()),
              S_OK);
    StandinTestUseRegistryFile(path.c_str());

    KeyHolder key;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora", key.put()), ERROR_BADDB);
    // A failed create must leave no handle behind; the same holder is used again for the open that
    // follows.
    EXPECT_EQ(key.get(), nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, key.put()), ERROR_BADDB);
    EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "x", 0), ERROR_BADDB);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(HKEY_CLASSES_ROOT, "V", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof(one)),
              ERROR_BADDB);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "V", nullptr, nullptr, nullptr, &size),
              ERROR_BADDB);
    char name[64];
    // Set again because size is also an input here, the room in name; the query above used it for
    // output alone.
    size = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Velmora"), ERROR_BADDB);
    EXPECT_EQ(RegDeleteValueA(HKEY_CLASSES_ROOT, "V"), ERROR_BADDB);
    void* object = nullptr;
    // A registry that cannot be read has its own answer, different from the one for a class that
    // was looked up and not found.
    EXPECT_EQ(
        CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_READREGDB);
    const REGFILTER2 record = ElsewhereFilterRecord();
    EXPECT_EQ(
        mapper2->RegisterFilter(kElsewhereFilter, u"Refused", nullptr, nullptr, nullptr, &record),
        kBadDb);
    EXPECT_EQ(mapper->RegisterFilter(kElsewhereFilter, u"Refused", MERIT_NORMAL), kBadDb);
    EXPECT_EQ(mapper->UnregisterFilter(kElsewhereFilter), kBadDb);

    // The registry lets go of the file first, so the comparison below sees its final state.
    StandinTestUseRegistryFile(nullptr);
    // Compared inside EXPECT_TRUE, so a failure does not print the binary contents.
    EXPECT_TRUE(ReadFileBytes(path) == before) << "the file was changed";
    // A leftover journal or log would mean that a call had begun to write or had changed the
    // journal mode.
    EXPECT_FALSE(FileExists(path + "-journal"));
    EXPECT_FALSE(FileExists(path + "-wal"));
  }
}

// Runs `call` on a thread of its own while the test's connection `other` holds a transaction
// on the registry file, and ends that transaction with `finish` once the call waits for it (or
// has already given up). Returns the call's result.
LONG CallWhileAnotherConnectionHoldsTheFile(sqlite3* other, const char* finish,
                                            const std::function<LONG()>& call) {
  // The counter runs on across tests, so only its rise counts.
  const LONG waitsBefore = StandinTestRegistryWaits();
  // Atomic because two threads use it. The plain result needs no such care: it is read only after
  // join.
  std::atomic<bool> done{false};
  LONG result = -1;
  std::thread caller([&] {
    result = call();
    done = true;
  });
  while (!done && StandinTestRegistryWaits() == waitsBefore) std::this_thread::yield();
  // Reached when the wait counter has risen or the call is over. A call that never waits therefore
  // does not hang the test; it fails the check on the count below.
  EXPECT_EQ(sqlite3_exec(other, finish, nullptr, nullptr, nullptr), SQLITE_OK) << finish;
  caller.join();
  EXPECT_EQ(StandinTestRegistryWaits(), waitsBefore + 1) << "the call waited once";
  return result;
}

TEST(RegistryProcesses, AWriterWaitsForAnotherConnectionsTransactionThenGoesOn) {
  KeyHolder key;
  // Creates the file and its tables, which the second connection updates below.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora", key.put()), ERROR_SUCCESS);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(std::getenv("VELMORA_REGISTRY"), &other), SQLITE_OK);
  // Up to 30 seconds of patience for the lock, so that this connection does not fail at once if
  // the file is briefly busy.
  sqlite3_busy_timeout(other, 30000);
  // BEGIN IMMEDIATE takes the write lock at once. The update sets a column to its own value, so
  // the transaction writes without changing any data.
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; UPDATE registry_keys SET written = written WHERE id = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const DWORD one = 1;
  EXPECT_EQ(CallWhileAnotherConnectionHoldsTheFile(
                other, "COMMIT",
                [&] {
                  return RegSetValueExA(key.get(), "V", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&one), sizeof(one));
                }),
            ERROR_SUCCESS);
  sqlite3_close(other);
  // The value is there after the wait, so the delayed write was carried out and not merely
  // reported as done.
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"), ".\n  V = REG_DWORD 0x1\n");
}

TEST(RegistryProcesses, ANewFileAnotherProgramClaimsWhileWeWaitIsLeftToIt) {
  TemporaryFolder folder;
  const std::string path = folder / "contested.db";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // The mark stays invisible to other connections until the COMMIT. Before it the file looks new
  // and unclaimed, so a check of ownership made before the wait would give the wrong answer; it
  // has to hold once the lock is obtained.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; PRAGMA application_id = 1234", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  StandinTestUseRegistryFile(path.c_str());
  HKEY key = nullptr;
  EXPECT_EQ(CallWhileAnotherConnectionHoldsTheFile(
                other, "COMMIT", [&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora", &key); }),
            ERROR_BADDB);
  EXPECT_EQ(key, nullptr);
  StandinTestUseRegistryFile(nullptr);
  sqlite3_stmt* count = nullptr;
  // Setting application_id creates no table, so the count is 0 unless the registry made its own.
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM sqlite_master", -1, &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 0) << "none of our tables were made in it";
  sqlite3_finalize(count);
  sqlite3_close(other);
}

// The registry file is new, so the two also race to make it ours.
TEST(RegistryProcesses, TwoProcessesWritingTheSameKeysAtOnceLoseNothing) {
  constexpr int kRounds = 150;
  int go[2];
  // Close-on-exec keeps the write end from staying open in the programs that the children run.
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  // Both wait on the same pipe, so neither starts before both exist.
  ChildProcess first({VELMORA_REGISTRY_WRITER, "write", "0", std::to_string(kRounds)}, go[0]);
  ChildProcess second({VELMORA_REGISTRY_WRITER, "write", "1", std::to_string(kRounds)}, go[0]);
  close(go[0]);
  // One byte for each child. The parent has closed its read end by now, and the children read from
  // theirs.
  ASSERT_EQ(write(go[1], "GG", 2), 2);
  close(go[1]);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  KeyHolder shared;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora\\Shared", 0, KEY_READ, shared.put()),
            ERROR_SUCCESS);
  // Counted and checked once at the end, as the loops make 150 * 2 * 2 = 600 lookups.
  int missing = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (int id = 0; id < 2; ++id) {
      // Process 1 in round 3 leaves the value "p1-3" holding the number 3. The names differ by
      // process, but the key is shared, so a lost update would show as an absent value.
      const std::string value = "p" + std::to_string(id) + "-" + std::to_string(i);
      DWORD number = 0, size = sizeof(number);
      if (RegQueryValueExA(shared.get(), value.c_str(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
          number != DWORD(i)) {
        ++missing;
      }
      // Both processes create this same subkey and each adds its own value, "from0" or "from1".
      // Only the presence of the value is checked.
      const std::string sub = "Velmora\\Shared\\Sub" + std::to_string(i);
      KeyHolder key;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS ||
          RegQueryValueExA(key.get(), ("from" + std::to_string(id)).c_str(), nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  // Both processes write this one value over and over, and either may be the last. What may not
  // happen is an empty or mixed text.
  const std::string last = StringValue(HKEY_CLASSES_ROOT, "Velmora\\Last", "");
  EXPECT_TRUE(last == "from0" || last == "from1") << last;
}

}  // namespace
