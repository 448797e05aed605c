// The registry's SQLite database (see registry_database.h).
#include "standin/registry_database.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/result_codes.h"

namespace standin {
namespace {

// Each statement runs alone; the schema is made in the caller's transaction.
constexpr const char* kSchema[] = {
    "CREATE TABLE registry_keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES registry_keys (id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " written INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX registry_keys_by_parent ON registry_keys (parent, name)",
    "CREATE TABLE registry_values ("
    " key INTEGER NOT NULL REFERENCES registry_keys (id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (key, name))",
    "PRAGMA application_id = 1447842375",  // kApplicationId
    "PRAGMA user_version = 1",             // kSchemaVersion
};
static_assert(kApplicationId == 1447842375 && kSchemaVersion == 1);

struct Root {
  KeyId id;
  const char* name;
};
constexpr Root kRoots[] = {{kClassesRootId, "HKEY_CLASSES_ROOT"},
                           {kCurrentUserId, "HKEY_CURRENT_USER"},
                           {kLocalMachineId, "HKEY_LOCAL_MACHINE"},
                           {kUsersId, "HKEY_USERS"}};

std::atomic<LONG> waits{0};

// SQLite's busy handler: called while another connection's lock keeps a statement from going
// on, with the number of times it was called for this wait. SQLite calls it from within a
// statement of a session or of a _Locked member, so the registry lock is held.
int WaitForOtherConnection(void* context, int attempt) noexcept {
  auto* database = static_cast<RegistryDatabase*>(context);
  database->AssertHeld();
  return database->KeepWaiting_Locked(attempt) ? 1 : 0;
}

int Execute(sqlite3* db, const char* sql) noexcept {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// What the file holds: its marks and whether it has any table, index or view.
struct FileMarks {
  std::int64_t applicationId = 0;
  std::int64_t userVersion = 0;
  std::int64_t objects = 0;
};

// Reads the marks in one read transaction of its own unless the caller is in one, so that a
// process making the file ours meanwhile is seen wholly or not at all.
int ReadMarks(sqlite3* db, FileMarks* marks) noexcept {
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) {
    const int begun = Execute(db, "BEGIN");
    if (begun != SQLITE_OK) return begun;
  }
  struct Query {
    const char* sql;
    std::int64_t* into;
  };
  const Query queries[] = {{"PRAGMA application_id", &marks->applicationId},
                           {"PRAGMA user_version", &marks->userVersion},
                           {"SELECT count(*) FROM sqlite_master", &marks->objects}};
  int result = SQLITE_OK;
  for (const Query& q : queries) {
    Statement statement(db, q.sql);
    result = statement.Step();
    if (result != SQLITE_ROW) {
      if (result == SQLITE_DONE) result = SQLITE_CORRUPT;
      break;
    }
    *q.into = statement.Integer(0);
    result = SQLITE_OK;
  }
  if (own) Execute(db, "ROLLBACK");
  return result;
}

bool IsOurs(const FileMarks& marks) noexcept {
  return marks.applicationId == kApplicationId && marks.userVersion == kSchemaVersion;
}

bool IsEmpty(const FileMarks& marks) noexcept {
  return marks.applicationId == 0 && marks.userVersion == 0 && marks.objects == 0;
}

// Makes an empty file ours, unless another process did so first.
LONG MakeOurs(sqlite3* db) noexcept {
  int result = Execute(db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) return Win32FromSqlite(result);
  FileMarks marks;
  result = ReadMarks(db, &marks);
  LONG error = ERROR_SUCCESS;
  if (result != SQLITE_OK) {
    error = Win32FromSqlite(result);
  } else if (IsEmpty(marks)) {
    for (const char* sql : kSchema) {
      result = Execute(db, sql);
      if (result != SQLITE_OK) break;
    }
    const std::int64_t now = FileTimeNow();
    for (const Root& root : kRoots) {
      if (result != SQLITE_OK) break;
      Statement insert(
          db, "INSERT INTO registry_keys (id, parent, name, written) VALUES (?, NULL, ?, ?)");
      insert.Bind(1, root.id);
      insert.BindText(2, root.name);
      insert.Bind(3, now);
      result = insert.Step();
      if (result == SQLITE_DONE) result = SQLITE_OK;
    }
    if (result == SQLITE_OK) result = Execute(db, "COMMIT");
    if (result != SQLITE_OK) error = Win32FromSqlite(result);
  } else if (!IsOurs(marks)) {
    error = ERROR_BADDB;
  }
  // Nothing to keep after a failure or when the other process was first.
  if (sqlite3_get_autocommit(db) == 0) Execute(db, "ROLLBACK");
  return error;
}

// Damage anywhere in the file: SQLite's check of every page's structure (not of the indexes'
// agreement with their tables, which a write does not rely on).
LONG CheckPages(sqlite3* db) noexcept {
  Statement check(db, "PRAGMA quick_check");
  const int result = check.Step();
  if (result == SQLITE_ROW) return check.Text(0) == "ok" ? ERROR_SUCCESS : ERROR_BADDB;
  return result == SQLITE_DONE ? ERROR_BADDB : Win32FromSqlite(result);
}

// A writer's connection keeps the file in write-ahead-log mode, with the log's two files left
// beside it when it closes (so that a reader finds them and has nothing to make), the log cut
// back to nothing whenever it has been folded into the file.
LONG EnterLogMode(sqlite3* db) noexcept {
  {
    Statement mode(db, "PRAGMA journal_mode = WAL");
    const int result = mode.Step();
    // A file system without shared memory keeps the rollback journal: still correct.
    if (result != SQLITE_ROW) return Win32FromSqlite(result);
  }
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  Statement limit(db, "PRAGMA journal_size_limit = 0");
  const int result = limit.Step();
  return result == SQLITE_ROW ? ERROR_SUCCESS : Win32FromSqlite(result);
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

LONG FromErrno(int error) noexcept {
  switch (error) {
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_CANTOPEN;
  }
}

// Makes the folder (mode 0700) unless it is there; its parent must be. ERROR_PATH_NOT_FOUND
// when the parent is missing, ERROR_CANTOPEN when something else than a folder is in its way.
LONG MakeFolder(const std::string& folder) noexcept {
  struct stat status {};
  if (stat(folder.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? ERROR_SUCCESS : ERROR_CANTOPEN;
  }
  if (errno != ENOENT) return FromErrno(errno);
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return ERROR_SUCCESS;
  return FromErrno(errno);
}

bool Exists(const std::string& path) noexcept {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// The file's log is not there, or holds nothing.
bool LogIsEmpty(const std::string& path) noexcept {
  struct stat status {};
  try {
    return stat((path + "-wal").c_str(), &status) != 0 ? errno == ENOENT : status.st_size == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// What is in the file's place for a reader: nothing (ERROR_FILE_NOT_FOUND, also for a missing
// folder on the way, or an empty file), a file (ERROR_SUCCESS), or the reason it cannot be
// looked at.
LONG LookAt(const std::string& path) noexcept {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : FromErrno(errno);
  }
  if (S_ISDIR(status.st_mode)) return ERROR_CANTOPEN;
  return status.st_size == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// The file as an SQLite URI with these parameters, so that any byte of the path stays itself.
std::string FileUri(const std::string& path, const char* parameters) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri + "?" + parameters;
}

// A file system for readers that opens only files that are there: SQLite may not make the log
// or the journal of a file it reads (the shared-memory file is opened outside it, and the
// readonly_shm parameter keeps that from being made).
constexpr char kNoCreateVfs[] = "velmora-no-create";

int OpenWithoutCreating(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                        int* outFlags) {
  auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  // A nameless file is a temporary one, gone when it closes.
  if (name && (flags & SQLITE_OPEN_CREATE)) {
    int exists = 0;
    if (base->xAccess(base, name, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || !exists) {
      return SQLITE_CANTOPEN;
    }
    flags &= ~SQLITE_OPEN_CREATE;
  }
  return base->xOpen(base, name, file, flags, outFlags);
}

// Registers the file system once; false when SQLite has no default one to build it on.
bool NoCreateVfsRegistered() noexcept {
  static const bool registered = [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return false;
    static sqlite3_vfs shim = *base;
    shim.pNext = nullptr;
    shim.zName = kNoCreateVfs;
    shim.pAppData = base;
    shim.xOpen = &OpenWithoutCreating;
    return sqlite3_vfs_register(&shim, 0) == SQLITE_OK;
  }();
  return registered;
}

// The reason an open failed, from the system's error where SQLite kept it.
LONG OpenFailure(sqlite3* db, int result) noexcept {
  if ((result & 0xFF) == SQLITE_CANTOPEN && db) {
    const int system = sqlite3_system_errno(db);
    if (system == EACCES || system == EPERM) return ERROR_ACCESS_DENIED;
  }
  return Win32FromSqlite(result);
}

}  // namespace

LONG Win32FromSqlite(int result) noexcept {
  switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
    case SQLITE_ERROR:  // e.g. a table of ours missing: the file is not what it claims
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

LONG RegistryWaits() noexcept { return waits.load(std::memory_order_relaxed); }

std::int64_t FileTimeNow() noexcept {
  // 1601-01-01 to 1970-01-01 in 100-ns units.
  constexpr std::int64_t kUnixEpoch = 116444736000000000;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

Statement::Statement(sqlite3* db, const char* sql) noexcept {
  failure_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::Bind(int index, std::int64_t value) noexcept {
  if (failure_ == SQLITE_OK) failure_ = sqlite3_bind_int64(statement_, index, value);
}

void Statement::BindText(int index, std::string_view text) noexcept {
  // An empty name is still text, never NULL: the pointer must not be null.
  if (failure_ == SQLITE_OK) {
    failure_ = sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

void Statement::BindBlob(int index, const void* data, std::size_t size) noexcept {
  if (failure_ != SQLITE_OK) return;
  failure_ = size == 0 ? sqlite3_bind_zeroblob(statement_, index, 0)
                       : sqlite3_bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT);
}

int Statement::Step() noexcept {
  if (failure_ != SQLITE_OK) return failure_;
  return sqlite3_step(statement_);
}

std::int64_t Statement::Integer(int column) noexcept {
  return sqlite3_column_int64(statement_, column);
}

std::string_view Statement::Text(int column) noexcept {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string_view(text, sqlite3_column_bytes(statement_, column))
              : std::string_view();
}

std::string_view Statement::Blob(int column) noexcept {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return data ? std::string_view(data, sqlite3_column_bytes(statement_, column))
              : std::string_view();
}

RegistryDatabase& RegistryDatabase::Instance() noexcept {
  // Never destroyed: modules unloaded at exit may still call the registry from their
  // destructors, after this file's static objects are gone.
  static RegistryDatabase* const instance = new RegistryDatabase;
  return *instance;
}

LONG RegistryDatabase::Connection_Locked(bool forWriting, sqlite3** db) noexcept {
  if (forWriting) {
    if (access_ != Access::kWrite) {
      Close_Locked();
      const LONG error = OpenForWriting_Locked();
      if (error != ERROR_SUCCESS) return error;
    }
  } else {
    // A connection for one call, and an empty registry whose file has since been written,
    // are looked at afresh.
    if (access_ == Access::kOneRead ||
        (access_ == Access::kEmpty && !path_.empty() && LookAt(path_) != ERROR_FILE_NOT_FOUND)) {
      Close_Locked();
    }
    if (access_ == Access::kNone) {
      const LONG error = OpenForReading_Locked();
      if (error != ERROR_SUCCESS) return error;
    }
  }
  *db = db_;
  return ERROR_SUCCESS;
}

void RegistryDatabase::FoldLog_Locked() noexcept {
  if (access_ != Access::kWrite) return;
  // Without waiting: what another process holds stays for its own end to fold.
  sqlite3_busy_handler(db_, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_handler(db_, &WaitForOtherConnection, this);
}

namespace {

// At the process's end the connection stays open (see Instance), so SQLite's own folding of
// the log into the file at the last close never comes; this does it, so that the file on its
// own holds what the process wrote. A registry call under way on another thread keeps it from
// doing anything rather than holding up the end.
struct FoldLogAtExit {
  ~FoldLogAtExit() {
    RegistryDatabase& database = RegistryDatabase::Instance();
    if (database.Lock().TryLock()) {
      database.FoldLog_Locked();
      database.Lock().Unlock();
    }
  }
} foldLogAtExit;

}  // namespace

void RegistryDatabase::UseFile_Locked(const char* path) {
  std::string chosen = path ? std::string(path) : std::string();
  Close_Locked();
  chosenByTest_ = path != nullptr;
  testPath_ = std::move(chosen);
  ++generation_;
}

void RegistryDatabase::Close_Locked() noexcept {
  sqlite3_close(db_);
  db_ = nullptr;
  access_ = Access::kNone;
  path_.clear();
}

namespace {

// Where the default file lies: the data folder and the home it is in ("" when $XDG_DATA_HOME
// names the data folder). Empty data folder: no home to put it in.
struct DefaultPlace {
  std::string dataFolder;
  std::string home;
};

DefaultPlace DefaultLocation() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return {xdg, ""};
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || !*home) return {};
  return {std::string(home) + "/.local/share", home};
}

}  // namespace

std::string RegistryDatabase::ChosenPath_Locked() const {
  if (chosenByTest_) return testPath_;
  const char* variable = std::getenv("VELMORA_REGISTRY");
  if (variable && *variable) return variable;
  const DefaultPlace place = DefaultLocation();
  return place.dataFolder.empty() ? std::string() : place.dataFolder + "/velmora/registry.db";
}

bool RegistryDatabase::KeepWaiting_Locked(int attempt) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) {
    waits.fetch_add(1, std::memory_order_relaxed);
    waitStart_ = now;
    waitNoticed_ = false;
  }
  const StandinRegistryWaitWatch* watch = watch_;
  if (watch && watch->stopRequested && watch->stopRequested(watch->context) != 0) return false;
  DWORD limit = kBusyTimeoutMilliseconds;
  if (watch && watch->limitMilliseconds > 0 && watch->limitMilliseconds < limit) {
    limit = watch->limitMilliseconds;
  }
  const auto waited = now - waitStart_;
  if (waited >= std::chrono::milliseconds(limit)) return false;
  if (!waitNoticed_ && waited >= std::chrono::milliseconds(kWaitNoticeMilliseconds)) {
    waitNoticed_ = true;
    if (watch && watch->waiting) watch->waiting(watch->context);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

LONG RegistryDatabase::OpenEmpty_Locked() noexcept {
  // No connection at all: a session answers every read of an empty registry itself (only the
  // roots stand), so a program that finds no registry never starts SQLite for it.
  db_ = nullptr;
  access_ = Access::kEmpty;
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::OpenReadOnly_Locked(const std::string& uri, const char* vfs,
                                           bool* empty) noexcept {
  sqlite3* db = nullptr;
  const int result =
      sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
  if (result != SQLITE_OK) {
    const LONG error = OpenFailure(db, result);
    sqlite3_close(db);
    return error;
  }
  sqlite3_busy_handler(db, &WaitForOtherConnection, this);
  FileMarks marks;
  const int read = ReadMarks(db, &marks);
  if (read != SQLITE_OK) {
    // Left for the caller to tell a log that may not be made from other failures.
    sqlite3_close(db);
    return (read & 0xFF) == SQLITE_CANTOPEN ? ERROR_CANTOPEN : Win32FromSqlite(read);
  }
  *empty = IsEmpty(marks);
  if (!*empty && !IsOurs(marks)) {
    sqlite3_close(db);
    return ERROR_BADDB;
  }
  db_ = db;
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::OpenForReading_Locked() noexcept {
  try {
    path_ = ChosenPath_Locked();
    const LONG there = path_.empty() ? ERROR_FILE_NOT_FOUND : LookAt(path_);
    if (there == ERROR_FILE_NOT_FOUND) return OpenEmpty_Locked();
    if (there != ERROR_SUCCESS) return there;

    bool empty = false;
    LONG error = ERROR_SUCCESS;
    if (Exists(path_ + "-wal") && Exists(path_ + "-shm")) {
      // The usual case once the registry has been written: nothing is missing to be made.
      error = OpenReadOnly_Locked(FileUri(path_, "mode=ro"), nullptr, &empty);
      access_ = Access::kRead;
    } else {
      if (!NoCreateVfsRegistered()) return ERROR_CANTOPEN;
      error = OpenReadOnly_Locked(FileUri(path_, "mode=ro&readonly_shm=1"), kNoCreateVfs, &empty);
      if (error == ERROR_CANTOPEN && LogIsEmpty(path_)) {
        // A log-mode file without its log files, and nothing in a log: no connection has it
        // open (an open one keeps both), so the main file holds every change; read it alone,
        // without locks. A log that holds changes without its index is not read past.
        error = OpenReadOnly_Locked(FileUri(path_, "immutable=1"), nullptr, &empty);
      }
      access_ = Access::kOneRead;
    }
    if (error != ERROR_SUCCESS) {
      access_ = Access::kNone;
      path_.clear();
      return error;
    }
    if (empty) {
      Close_Locked();
      path_ = ChosenPath_Locked();
      return OpenEmpty_Locked();
    }
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    Close_Locked();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryDatabase::OpenForWriting_Locked() noexcept {
  std::string path;
  std::vector<std::string> folders;
  try {
    path = ChosenPath_Locked();
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    const char* variable = std::getenv("VELMORA_REGISTRY");
    if (!chosenByTest_ && !(variable && *variable)) {
      // The XDG data folder, as its rules ask, but never the home it lies in.
      const DefaultPlace place = DefaultLocation();
      if (!place.home.empty()) folders.push_back(place.home + "/.local");
      folders.push_back(place.dataFolder);
    }
    folders.push_back(FolderOf(path));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  for (const std::string& folder : folders) {
    const LONG error = MakeFolder(folder);
    if (error != ERROR_SUCCESS) return error;
  }
  sqlite3* db = nullptr;
  int result =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  LONG error = result == SQLITE_OK ? ERROR_SUCCESS : OpenFailure(db, result);
  if (error == ERROR_SUCCESS) {
    sqlite3_busy_handler(db, &WaitForOtherConnection, this);
    // No statement of ours writes the schema by hand, so nothing may.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Until the file has passed its checks, closing this connection must not fold a log that
    // another program left into it, nor remove the log: a refused file stays as it was.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    FileMarks marks;
    result = ReadMarks(db, &marks);
    if (result != SQLITE_OK) {
      error = Win32FromSqlite(result);
    } else if (IsEmpty(marks)) {
      error = MakeOurs(db);
    } else if (!IsOurs(marks)) {
      error = ERROR_BADDB;
    }
    // Checked before anything of this connection changes the file, its journal mode included.
    if (error == ERROR_SUCCESS) error = CheckPages(db);
    if (error == ERROR_SUCCESS) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Changing the journal mode asks for more than the read lock its statement holds, so
    // SQLite answers a contended change at once rather than through the busy handler (which
    // could deadlock there); it is waited for here, as any other lock is.
    for (int attempt = 0; error == ERROR_SUCCESS; ++attempt) {
      error = EnterLogMode(db);
      if (error != ERROR_BUSY || !KeepWaiting_Locked(attempt)) break;
      error = ERROR_SUCCESS;
    }
  }
  if (error != ERROR_SUCCESS) {
    // A log with nothing in it (this open may have made it) has nothing to fold in: the close
    // may remove it and its index, as the last connection does, and leave the folder as it was.
    if (db && LogIsEmpty(path)) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    sqlite3_close(db);
    return error;
  }
  db_ = db;
  access_ = Access::kWrite;
  path_ = std::move(path);
  return ERROR_SUCCESS;
}

}  // namespace standin

void StandinWatchRegistryWaits(const StandinRegistryWaitWatch* watch) {
  standin::RegistryDatabase& database = standin::RegistryDatabase::Instance();
  standin::MutexLock hold(&database.Lock());
  database.Watch_Locked(watch);
}

DWORD StandinRegistryPath(LPSTR buffer, DWORD size) {
  standin::RegistryDatabase& database = standin::RegistryDatabase::Instance();
  standin::MutexLock hold(&database.Lock());
  try {
    const std::string path = database.ChosenPath_Locked();
    if (buffer && size > path.size()) std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
