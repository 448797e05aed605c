// The registry's SQLite database (see registry_database.h).
#include "standin/registry_database.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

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
// on, with the number of times it was called for this wait. Waits in steps of a millisecond
// until kBusyTimeoutMilliseconds have passed, then gives up (SQLITE_BUSY).
int WaitForOtherConnection(void*, int attempt) noexcept {
  if (attempt == 0) waits.fetch_add(1, std::memory_order_relaxed);
  if (attempt >= kBusyTimeoutMilliseconds) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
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

// Creates the folders above `path` that are missing.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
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

LONG RegistryDatabase::Connection_Locked(sqlite3** db) noexcept {
  if (!db_) {
    const LONG error = Open_Locked();
    if (error != ERROR_SUCCESS) return error;
  }
  *db = db_;
  return ERROR_SUCCESS;
}

void RegistryDatabase::UseFile_Locked(const char* path) {
  std::string chosen = path ? std::string(path) : std::string();
  sqlite3_close(db_);
  db_ = nullptr;
  chosenByTest_ = path != nullptr;
  testPath_ = std::move(chosen);
  ++generation_;
}

std::string RegistryDatabase::ChosenPath_Locked() const {
  if (chosenByTest_) return testPath_;
  const char* variable = std::getenv("VELMORA_REGISTRY");
  if (variable && *variable) return variable;
  std::string data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    data = std::string(home) + "/.local/share";
  }
  return data + "/velmora/registry.db";
}

LONG RegistryDatabase::Open_Locked() noexcept {
  std::string path;
  try {
    path = ChosenPath_Locked();
    if (path.empty() || !MakeFolders(path)) return ERROR_CANTOPEN;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  sqlite3* db = nullptr;
  int result =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  LONG error = Win32FromSqlite(result);
  if (error == ERROR_SUCCESS) {
    sqlite3_busy_handler(db, &WaitForOtherConnection, nullptr);
    // No statement of ours writes the schema by hand, so nothing may.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    FileMarks marks;
    result = ReadMarks(db, &marks);
    if (result != SQLITE_OK) {
      error = Win32FromSqlite(result);
    } else if (IsEmpty(marks)) {
      error = MakeOurs(db);
    } else if (!IsOurs(marks)) {
      error = ERROR_BADDB;
    }
  }
  if (error != ERROR_SUCCESS) {
    sqlite3_close(db);
    return error;
  }
  db_ = db;
  return ERROR_SUCCESS;
}

}  // namespace standin
