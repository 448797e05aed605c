// Internal to the stand-in: the registry's SQLite database, one connection per process.
//
// The file. StandinTestUseRegistryFile's choice if a test made one; otherwise the environment
// variable VELMORA_REGISTRY if it is set and not empty; otherwise registry.db in the folder
// velmora of the user's data directory ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share). Missing folders on the way are created (mode 0700). The choice is made
// when the connection opens, at the first registry call after start or after a test changed
// it.
//
// Ours, or refused. A file the registry made is an SQLite database marked with the
// application_id kApplicationId and the user_version kSchemaVersion. A new or empty file is
// made ours (in one transaction, so two processes starting together agree). Anything else is
// never written, migrated or repaired: a file that is not an SQLite database or is damaged, an
// SQLite database of another application (another application_id, or tables of its own), and
// one of ours with another schema version all answer ERROR_BADDB to every call, and a file that
// cannot be opened or made (a folder that cannot be created, no permission) ERROR_CANTOPEN.
// A refused file is tried again at the next call, so a file put right is taken up.
//
// The schema. registry_keys holds one row per key: its id (never reused, so a handle to a
// deleted key can tell), its parent's id (null for the four predefined roots, whose ids are
// fixed), its name as first written, and the time it was last written (FILETIME units).
// registry_values holds one row per value: its key's id, its name (empty for the key's
// default value), its type and its data as bytes. Names of keys and of values compare with
// SQLite's NOCASE collation: without regard to the case of ASCII letters, byte by byte
// otherwise (so "É" and "é" are two names). Subkeys enumerate in that order of their names,
// values in the order they were first set.
//
// Errors of SQLite map to Win32 codes (Win32FromSqlite): damaged or foreign data ERROR_BADDB,
// a file that cannot be opened ERROR_CANTOPEN, a read-only file or directory
// ERROR_ACCESS_DENIED, another process holding the file past the busy time-out (kBusyTimeout)
// ERROR_BUSY, no memory ERROR_NOT_ENOUGH_MEMORY, a full disk ERROR_DISK_FULL, data too large
// ERROR_INVALID_PARAMETER, and any other failure ERROR_REGISTRY_IO_FAILED.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace standin {

using KeyId = std::int64_t;

// The predefined roots' rows.
constexpr KeyId kClassesRootId = 1;
constexpr KeyId kCurrentUserId = 2;
constexpr KeyId kLocalMachineId = 3;
constexpr KeyId kUsersId = 4;

constexpr std::int32_t kApplicationId = 0x564C5247;  // "VLRG"
constexpr std::int32_t kSchemaVersion = 1;
// How long a call waits for another process's transaction before it gives up with ERROR_BUSY
// (roughly: it waits in steps of a millisecond).
constexpr int kBusyTimeoutMilliseconds = 30000;

LONG Win32FromSqlite(int result) noexcept;

// How many times, in this process, a registry call had to wait for another connection's
// transaction (each wait counted when it begins), for the test controls.
LONG RegistryWaits() noexcept;

// The current time in FILETIME units (100 ns since 1601).
std::int64_t FileTimeNow() noexcept;

// One prepared statement, finalised when it goes. The first failure of a bind is kept and
// reported by Step, so a caller binds everything and checks once.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) noexcept;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, std::int64_t value) noexcept;
  void BindText(int index, std::string_view text) noexcept;
  void BindBlob(int index, const void* data, std::size_t size) noexcept;

  // SQLITE_ROW, SQLITE_DONE or the failure.
  int Step() noexcept;

  std::int64_t Integer(int column) noexcept;
  // Valid until the next Step; throws std::bad_alloc like any std::string when copied.
  std::string_view Text(int column) noexcept;
  std::string_view Blob(int column) noexcept;

 private:
  sqlite3_stmt* statement_ = nullptr;
  int failure_ = SQLITE_OK;
};

// The process's one registry database. Every use holds Lock() from the start of a call's
// transaction to its end; the fields are guarded by it.
class RegistryDatabase {
 public:
  static RegistryDatabase& Instance() noexcept;

  std::mutex& Lock() noexcept { return lock_; }

  // The open connection, opening and checking the file first if need be. ERROR_SUCCESS or
  // the reason the file is refused.
  LONG Connection_Locked(sqlite3** db) noexcept;

  // Closes the connection; the next call opens `path`, or the environment's choice when
  // `path` is null. Starts a new generation: handles of an older one are no longer valid.
  void UseFile_Locked(const char* path);
  std::uint64_t Generation_Locked() const noexcept { return generation_; }

 private:
  RegistryDatabase() = default;

  LONG Open_Locked() noexcept;
  std::string ChosenPath_Locked() const;

  std::mutex lock_;
  sqlite3* db_ = nullptr;  // guarded by lock_; null until opened
  bool chosenByTest_ = false;
  std::string testPath_;          // guarded by lock_; meaningful while chosenByTest_
  std::uint64_t generation_ = 1;  // guarded by lock_
};

}  // namespace standin
