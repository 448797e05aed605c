// The registry's file against the world: damaged and foreign files refused with ERROR_BADDB
// by every kind of call and left byte for byte as they were, damage that only the check before
// a first write finds, reads that create nothing whatever state the file is in, folders made
// only for a write and only the file's own, readers beside a writer, the host's watch over
// waits, and two real processes writing the same keys at once losing nothing of each other's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/interfaces.h"
#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/registry_control.h"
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

// --- Reading never writes ---------------------------------------------------------------

constexpr CLSID kReadClass = MakeGuid("6A2B9C1D-3E4F-4A5B-8C6D-7E8F9A0B1C2D");

// Every kind of read, on a registry that holds nothing: what each answers.
void ExpectEveryReadFindsNothing() {
  KeyHolder key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, key.put()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "V", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  char name[64];
  size = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  size = sizeof(name);
  EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kReadClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
}

TEST(RegistryReading, AMissingOrEmptyRegistryReadsAsEmptyAndNothingIsMade) {
  struct Place {
    const char* what;
    const char* file;               // under the test's folder
    void (*make)(const std::string& folder);
  };
  const Place kPlaces[] = {
      {"no file", "registry.db", [](const std::string&) {}},
      {"no folder for it", "missing/registry.db", [](const std::string&) {}},
      {"no folder above that", "missing/too/registry.db", [](const std::string&) {}},
      {"a file where a folder should be", "plain/registry.db",
       [](const std::string& folder) { WriteFileBytes(folder + "/plain", "text"); }},
      {"an empty file", "registry.db",
       [](const std::string& folder) { WriteFileBytes(folder + "/registry.db", ""); }},
  };
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.what);
    TemporaryFolder folder;
    place.make(folder.path());
    const std::string before = FolderListing(folder.path());
    StandinTestUseRegistryFile((folder / place.file).c_str());
    // Nor is a database opened for it (a program that finds no registry starts no SQLite):
    // a connection would hold memory of SQLite's.
    const sqlite3_int64 memory = sqlite3_memory_used();
    ExpectEveryReadFindsNothing();
    EXPECT_EQ(sqlite3_memory_used(), memory);
    StandinTestUseRegistryFile(nullptr);
    EXPECT_EQ(FolderListing(folder.path()), before);
  }
}

// A registry file as the stand-in writes it, holding Velmora\Kept = "kept", and closed.
void MakeRegistryWithAValue(const std::string& path) {
  StandinTestUseRegistryFile(path.c_str());
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Kept", REG_SZ, "kept", 0), ERROR_SUCCESS);
  StandinTestUseRegistryFile(nullptr);
}

// A key's handle, opened while the file held the key, once the file is gone or emptied by
// someone else: the key is deleted for it, the roots stay.
TEST(RegistryReading, AKeyWhoseFileWentIsDeletedForItsHandle) {
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "the file emptied" : "the file removed");
    TemporaryFolder folder;
    const std::string path = folder / "registry.db";
    MakeRegistryWithAValue(path);
    // Without its log files, as another program leaves it: each read opens it afresh.
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    StandinTestUseRegistryFile(path.c_str());
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora", 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    if (emptied) {
      WriteFileBytes(path, "");
    } else {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "", nullptr, nullptr, nullptr, &size),
              ERROR_KEY_DELETED);
    char name[256];
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    ExpectEveryReadFindsNothing();
    StandinTestUseRegistryFile(nullptr);
  }
}

struct ReadState {
  const char* what;
  void (*arrange)(const std::string& path);
};

const ReadState kReadStates[] = {
    {"as written, the log's files beside it", [](const std::string&) {}},
    {"in the rollback journal's mode (an older writer's)",
     [](const std::string& path) { RunSql(path, {"PRAGMA journal_mode = DELETE"}); }},
    {"in log mode, both log files removed",
     [](const std::string& path) {
       std::remove((path + "-wal").c_str());
       std::remove((path + "-shm").c_str());
     }},
    {"in log mode, the shared-memory file removed",
     [](const std::string& path) { std::remove((path + "-shm").c_str()); }},
    {"in log mode, the log removed",
     [](const std::string& path) { std::remove((path + "-wal").c_str()); }},
};

TEST(RegistryReading, AReaderOfAWrittenRegistryMakesNothingWhateverItsJournalsState) {
  for (const ReadState& state : kReadStates) {
    SCOPED_TRACE(state.what);
    TemporaryFolder folder;
    const std::string path = folder / "registry.db";
    MakeRegistryWithAValue(path);
    state.arrange(path);
    const std::string before = FolderListing(folder.path());
    const std::string bytes = ReadFileBytes(path);
    StandinTestUseRegistryFile(path.c_str());
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, "Velmora\\Kept", ""), "kept");
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Velmora"),
              ".\nKept\n  (default) = REG_SZ \"kept\"\\0\n");
    StandinTestUseRegistryFile(nullptr);
    EXPECT_EQ(FolderListing(folder.path()), before);
    EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the file was changed";
  }
}

// A log that holds changes whose index another program removed: not read past (the main file
// lacks the changes), and not made again by a reader. The log keeps the change because another
// process still has the file open when the writer closes.
TEST(RegistryReading, ALogThatHoldsChangesWithoutItsIndexIsNotReadAndNothingIsMade) {
  TemporaryFolder folder;
  const std::string path = folder / "registry.db";
  MakeRegistryWithAValue(path);
  RegistryHolder keeper(VELMORA_REGISTRY_WRITER, path, RegistryHolder::kOpen);
  ASSERT_TRUE(keeper.Holding());
  RunSql(path, {"UPDATE registry_keys SET written = 0"});
  ASSERT_NE(ReadFileBytes(path + "-wal"), "");
  ASSERT_EQ(std::remove((path + "-shm").c_str()), 0);
  const std::string before = FolderListing(folder.path());
  StandinTestUseRegistryFile(path.c_str());
  KeyHolder key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora", 0, KEY_READ, key.put()), ERROR_CANTOPEN);
  StandinTestUseRegistryFile(nullptr);
  EXPECT_EQ(FolderListing(folder.path()), before);
}

TEST(RegistryReading, OnlyAWriteMakesTheFileAndOnlyItsOwnFolder) {
  TemporaryFolder folder;
  const std::string own = folder / "own/registry.db";
  StandinTestUseRegistryFile(own.c_str());
  ExpectEveryReadFindsNothing();
  EXPECT_FALSE(FileExists(folder / "own"));
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "made", 0), ERROR_SUCCESS);
  // The connection that read the empty registry gives way to the file.
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, "Velmora", ""), "made");
  struct stat status {};
  ASSERT_EQ(stat((folder / "own").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The log's files, made by the first write and kept for the readers.
  StandinTestUseRegistryFile(nullptr);
  EXPECT_EQ(FolderListing(folder.path()),
            "own/\nown/registry.db\nown/registry.db-shm\nown/registry.db-wal\n");

  const std::string deep = folder / "missing/sub/registry.db";
  StandinTestUseRegistryFile(deep.c_str());
  KeyHolder key;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora", key.put()), ERROR_PATH_NOT_FOUND);
  StandinTestUseRegistryFile(nullptr);
  EXPECT_FALSE(FileExists(folder / "missing"));
}

TEST(RegistryReading, AReadAfterAnotherProcessWroteTheMissingFileSeesWhatItWrote) {
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
  ChildProcess writer({VELMORA_REGISTRY_WRITER, "register-filter"});
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_NE(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), "(missing)");
}

// --- Damage found before the first write -----------------------------------------------------

TEST(RegistryDamage, AFileDamagedWhereNoWriteWouldReadIsRefusedBeforeAByteChanges) {
  TemporaryFolder folder;
  const std::string path = folder / "registry.db";
  ASSERT_NO_FATAL_FAILURE(WriteRegistryDamagedInTheMiddle(path));
  const std::string bytes = ReadFileBytes(path);

  StandinTestUseRegistryFile(path.c_str());
  KeyHolder key;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{6A2B9C1D-3E4F-4A5B-8C6D-7E8F9A0B1C2D}",
                          key.put()),
            ERROR_BADDB);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\New", REG_SZ, "x", 0), ERROR_BADDB);
  StandinTestUseRegistryFile(nullptr);
  EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the damaged file was written";
  EXPECT_EQ(ReadFileBytes(path + "-wal"), "");
}

// A log that another program's crash left with changes in it, beside a damaged main file: the
// refused write folds nothing of the log into the file (a connection closing last would do so
// by default) and removes neither, so both stay byte for byte as they were.
TEST(RegistryDamage, ARefusedWriteLeavesTheFileAndTheLogOfACrashedProgramAsTheyWere) {
  TemporaryFolder folder;
  const std::string path = folder / "registry.db";
  ASSERT_NO_FATAL_FAILURE(FillRegistry(path, 40));
  ChildProcess crashed({VELMORA_REGISTRY_WRITER, "crash", path});
  ASSERT_EQ(crashed.Wait(), 128 + SIGKILL);
  const std::string log = ReadFileBytes(path + "-wal");
  ASSERT_NE(log, "") << "the crash left no change in the log";
  // A page of the main file that the log holds no newer copy of: its frames (24-byte headers
  // after the log's 32-byte one) name the pages they hold in their first four bytes.
  std::vector<bool> logged(64, false);
  for (std::size_t frame = 32; frame + 24 + 4096 <= log.size(); frame += 24 + 4096) {
    const std::size_t page = static_cast<unsigned char>(log[frame]) << 24 |
                             static_cast<unsigned char>(log[frame + 1]) << 16 |
                             static_cast<unsigned char>(log[frame + 2]) << 8 |
                             static_cast<unsigned char>(log[frame + 3]);
    if (page < logged.size()) logged[page] = true;
  }
  std::string bytes = ReadFileBytes(path);
  std::size_t damaged = 6;
  while (logged[damaged]) ++damaged;
  ASSERT_LE(damaged * 4096, bytes.size());
  bytes[(damaged - 1) * 4096] = '\x07';  // no kind of page
  WriteFileBytes(path, bytes);

  StandinTestUseRegistryFile(path.c_str());
  KeyHolder key;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\New", key.put()), ERROR_BADDB);
  StandinTestUseRegistryFile(nullptr);
  EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the damaged file was written";
  EXPECT_TRUE(ReadFileBytes(path + "-wal") == log) << "the log was changed or removed";
  EXPECT_TRUE(FileExists(path + "-shm"));
}

// --- Readers beside a writer, and the host's watch over waits ----------------------------------

TEST(RegistryLog, ReadersReadBesideAnotherConnectionsExclusiveTransaction) {
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "before", 0), ERROR_SUCCESS);
  // Bounded, so that a reader made to wait fails the test quickly rather than in 30 s.
  const StandinRegistryWaitWatch watch{nullptr, nullptr, nullptr, 100};
  StandinWatchRegistryWaits(&watch);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(std::getenv("VELMORA_REGISTRY"), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN EXCLUSIVE; UPDATE registry_values SET data = CAST('after' AS BLOB)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const LONG waitsBefore = StandinTestRegistryWaits();
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, "Velmora", ""), "before");
  EXPECT_EQ(StandinTestRegistryWaits(), waitsBefore) << "a reader waited for the writer";
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "mine", 0), ERROR_BUSY);
  EXPECT_EQ(StandinTestRegistryWaits(), waitsBefore + 1);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  StandinWatchRegistryWaits(nullptr);
}

struct WatchState {
  std::atomic<int> stop{0};
  std::atomic<int> notices{0};
};

TEST(RegistryWaits, TheHostsWatchEndsABoundsAndHearsOfAWait) {
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "before", 0), ERROR_SUCCESS);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(std::getenv("VELMORA_REGISTRY"), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE registry_keys SET written = 0", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  WatchState state;
  const auto stopRequested = [](void* s) { return static_cast<WatchState*>(s)->stop.load(); };
  const auto waiting = [](void* s) { static_cast<WatchState*>(s)->notices.fetch_add(1); };
  struct Case {
    const char* what;
    DWORD limit;
    bool stopWhileWaiting;
    int notices;  // heard of once the wait has lasted a second
  };
  const Case kCases[] = {
      {"stopped at once: ends the wait", 0, true, 0},
      {"a limit of 20 ms: gives up by itself", 20, false, 0},
      {"a limit of 1.2 s: told of the wait once, after its first second", 1200, false, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    state.stop = 0;
    state.notices = 0;
    const StandinRegistryWaitWatch watch{stopRequested, waiting, &state, c.limit};
    StandinWatchRegistryWaits(&watch);
    const LONG waitsBefore = StandinTestRegistryWaits();
    LONG result = -1;
    std::thread writer(
        [&] { result = RegSetValueA(HKEY_CLASSES_ROOT, "Velmora", REG_SZ, "mine", 0); });
    if (c.stopWhileWaiting) {
      while (StandinTestRegistryWaits() == waitsBefore) std::this_thread::yield();
      state.stop = 1;
    }
    writer.join();
    StandinWatchRegistryWaits(nullptr);
    EXPECT_EQ(result, ERROR_BUSY);
    EXPECT_EQ(state.notices.load(), c.notices);
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, "Velmora", ""), "before");
}

TEST(RegistryPath, TellsTheHostWhichFileTheNextCallOpens) {
  const std::string chosen = std::getenv("VELMORA_REGISTRY");
  char path[4096] = {};
  EXPECT_EQ(StandinRegistryPath(path, sizeof(path)), chosen.size());
  EXPECT_EQ(std::string(path), chosen);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(StandinRegistryPath(small, sizeof(small)), chosen.size());
  EXPECT_EQ(std::string(small, 4), "xxxx") << "a buffer too small is left alone";
  EXPECT_EQ(StandinRegistryPath(nullptr, 0), chosen.size());
}

}  // namespace
