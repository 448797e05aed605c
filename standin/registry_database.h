// Internal to the stand-in: the registry's SQLite database, one connection per process.
//
// The file. StandinTestUseRegistryFile's choice if a test made one; otherwise the environment
// variable VELMORA_REGISTRY if it is set and not empty; otherwise registry.db in the folder
// velmora of the user's data directory ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share). The choice is made when a connection opens, at the first registry call
// after start or after a test changed it.
//
// Reading never writes. A call that only reads opens the file read-only and creates nothing:
// no file, no folder, none of SQLite's companion files. A file that is not there (nor its
// folder, nor a home to put it in) and an empty file read as an empty registry: the four
// roots and nothing under them. Only a call that writes creates the file, and with it only
// the file's own folder (mode 0700); for the default location also the XDG data folder the
// XDG base directory rules ask programs to make ($XDG_DATA_HOME, or ~/.local and
// ~/.local/share), never the home itself. A folder whose parent is missing is
// ERROR_PATH_NOT_FOUND: no chain of folders is made for a VELMORA_REGISTRY that names one.
//
// The journal. A file the registry writes is in write-ahead-log mode, so readers read beside
// a writer's open transaction and never wait for it, and writers wait only for each other.
// The log lives in two companion files, FILE-wal and FILE-shm, which the first write makes
// and which then stay beside the file (SQLite's persistent-log setting) so that readers find
// them; a writing process folds its log into the file at its end and empties it. A reader
// that does not find both (a file written before, by a rollback-journal writer, or whose
// companions another program removed) opens the file so that nothing can be created: for a
// rollback-journal file it reads with the usual locks; for a log-mode file whose log is gone
// or empty it reads the main file alone, which then holds every committed change, for that
// one call; a log that holds changes without its index beside it is ERROR_CANTOPEN (the next
// write makes the index again).
//
// Ours, or refused. A file the registry made is an SQLite database marked with the
// application_id kApplicationId and the user_version kSchemaVersion. A new or empty file is
// made ours by the first write (in one transaction, so two processes starting together
// agree). Anything else is never written, migrated or repaired: a file that is not an SQLite
// database or is damaged, an SQLite database of another application (another application_id,
// or tables of its own), and one of ours with another schema version all answer ERROR_BADDB
// to every call, and a file that cannot be opened or made ERROR_CANTOPEN (ERROR_ACCESS_DENIED
// when permissions forbid it). Before a connection's first write the whole file is checked
// (SQLite's quick_check), so damage anywhere in it refuses the write before a byte changes;
// a read meets damage only where it reads. A refused file is tried again at the next call, so
// a file put right is taken up.
//
// Waiting. A writer that finds another process's write transaction waits for it, at most
// kBusyTimeoutMilliseconds (or the shorter limit a host program set with
// StandinWatchRegistryWaits, standin/registry_control.h), then answers ERROR_BUSY; the host's
// watch can end a wait at once (ERROR_BUSY too) and hears of a wait that has lasted a second.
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
// ERROR_ACCESS_DENIED, another process holding the file past the wait ERROR_BUSY, no memory
// ERROR_NOT_ENOUGH_MEMORY, a full disk ERROR_DISK_FULL, data too large
// ERROR_INVALID_PARAMETER, and any other failure ERROR_REGISTRY_IO_FAILED.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread_annotations.h"
#include "platform/types.h"
#include "standin/mutex.h"
#include "standin/registry_control.h"

namespace standin {

using KeyId = std::int64_t;

// The predefined roots' rows.
constexpr KeyId kClassesRootId = 1;
constexpr KeyId kCurrentUserId = 2;
constexpr KeyId kLocalMachineId = 3;
constexpr KeyId kUsersId = 4;

constexpr std::int32_t kApplicationId = 0x564C5247;  // "VLRG"
constexpr std::int32_t kSchemaVersion = 1;
// How long a call waits for another process's transaction before it gives up with ERROR_BUSY,
// unless a host program asked for less; after kWaitNoticeMilliseconds the host hears of it.
constexpr int kBusyTimeoutMilliseconds = 30000;
constexpr int kWaitNoticeMilliseconds = 1000;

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
// transaction to its end (a RegistrySession holds it for its whole life); the fields are
// guarded by it.
class RegistryDatabase {
 public:
  static RegistryDatabase& Instance() noexcept;

  Mutex& Lock() noexcept RETURN_CAPABILITY(lock_) { return lock_; }
  // For SQLite's busy handler, which SQLite calls from within a statement, and so under the
  // hold of the session or the _Locked member that runs the statement: the analysis cannot
  // follow the call through SQLite.
  void AssertHeld() const noexcept ASSERT_CAPABILITY(lock_) {}

  // A connection for a transaction of this kind, opening (and for a write, making and checking)
  // the file first if the open one does not serve it. A read on a registry that is not there
  // (or is empty) gets no connection, *db null: the session answers it as the empty registry,
  // the roots alone. ERROR_SUCCESS or the reason the file is refused.
  LONG Connection_Locked(bool forWriting, sqlite3** db) noexcept REQUIRES(lock_);

  // Closes the connection; the next call opens `path`, or the environment's choice when
  // `path` is null. Starts a new generation: handles of an older one are no longer valid.
  void UseFile_Locked(const char* path) REQUIRES(lock_);
  std::uint64_t Generation_Locked() const noexcept REQUIRES(lock_) { return generation_; }

  // The file the next connection opens; empty when there is none to choose (no home).
  std::string ChosenPath_Locked() const REQUIRES(lock_);

  // The host program's watch over waits (registry_control.h); null for none. The watch must
  // stay valid until it is replaced.
  void Watch_Locked(const StandinRegistryWaitWatch* watch) noexcept REQUIRES(lock_) {
    watch_ = watch;
  }

  // Folds a writer's log into the file and empties it, without waiting for anyone.
  void FoldLog_Locked() noexcept REQUIRES(lock_);

  // The busy handler's answer for this connection's `attempt`th call in one wait: keep
  // waiting (after a pause) or give up.
  bool KeepWaiting_Locked(int attempt) noexcept REQUIRES(lock_);

 private:
  // What the open connection is.
  enum class Access {
    kNone,       // none open
    kEmpty,      // no connection, an empty registry: the file is not there, or empty
    kOneRead,    // the file, read-only, for one call only (see OpenForReading_Locked)
    kRead,       // the file, read-only
    kWrite,      // the file, read and write, checked and in log mode
  };

  RegistryDatabase() = default;

  void Close_Locked() noexcept REQUIRES(lock_);
  LONG OpenForReading_Locked() noexcept REQUIRES(lock_);
  LONG OpenForWriting_Locked() noexcept REQUIRES(lock_);
  LONG OpenEmpty_Locked() noexcept REQUIRES(lock_);
  // Opens `uri` read-only with our settings, and checks it is ours; *empty when it is empty.
  LONG OpenReadOnly_Locked(const std::string& uri, const char* vfs, bool* empty) noexcept
      REQUIRES(lock_);

  Mutex lock_;
  sqlite3* db_ GUARDED_BY(lock_) = nullptr;  // null until opened, and while kEmpty
  Access access_ GUARDED_BY(lock_) = Access::kNone;
  std::string path_ GUARDED_BY(lock_);  // the file of db_ (kEmpty: the one missing)
  bool chosenByTest_ GUARDED_BY(lock_) = false;
  std::string testPath_ GUARDED_BY(lock_);  // meaningful while chosenByTest_
  std::uint64_t generation_ GUARDED_BY(lock_) = 1;
  // The host's watch, and the wait under way (see KeepWaiting_Locked).
  const StandinRegistryWaitWatch* watch_ GUARDED_BY(lock_) = nullptr;
  std::chrono::steady_clock::time_point waitStart_ GUARDED_BY(lock_) = {};
  bool waitNoticed_ GUARDED_BY(lock_) = false;
};

// The registry lock, RegistryDatabase::Instance().Lock(), by one name in every file, so that
// the analysis knows it as one lock in the database, in every RegistrySession and in the
// handle table of registry_api.cpp.
inline Mutex& RegistryLock() noexcept RETURN_CAPABILITY(RegistryDatabase::Instance().Lock()) {
  return RegistryDatabase::Instance().Lock();
}

}  // namespace standin
