// One registry call's transaction (see registry_session.h).
#include "standin/registry_session.h"

#include <algorithm>

#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/registry_faults.h"

namespace standin {
namespace {

// Runs one registry call as one SQLite transaction under the process-wide registry lock, which the
// constructor takes and the destructor releases. A session needs Begin first, then the key and
// value operations, and Commit last; if it is destroyed with its transaction open, it rolls back.
// The operations pass through Reachable, which uses up an injected failure for the key's path and
// checks that the key's row still exists. A null db_ after Begin stands for the empty registry,
// which the reading operations answer without SQL; the writing ones use db_ unchecked and so need
// a Write session.
constexpr std::size_t kLongestKeyName = 255;

// A subkey path without its trailing backslash, or the reason it is malformed.
LONG TrimSubPath(std::string_view path, std::string_view* trimmed) noexcept {
  // Just one backslash is dropped, so "A\" names the same key as "A", and "\" alone becomes the
  // empty path, which names the parent itself.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  // Start equals the size only after a backslash left at the end, and <= gives that empty last
  // name its turn to be refused. After an ordinary last name start is size + 1 and the loop ends.
  while (start <= path.size() && !path.empty()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    // The length is in bytes, not characters: 255 passes, 256 does not.
    if (end - start > kLongestKeyName) return ERROR_INVALID_PARAMETER;
    start = end + 1;
  }
  *trimmed = path;
  return ERROR_SUCCESS;
}

// The next name of a trimmed path from `start`, moving `start` past it.
std::string_view NextName(std::string_view path, std::size_t* start) noexcept {
  std::size_t end = path.find('\\', *start);
  // The last name leaves start at size + 1, which ends the callers' loops: "A\B" gives "A" with
  // start 2, then "B" with start 4.
  if (end == std::string_view::npos) end = path.size();
  const std::string_view name = path.substr(*start, end - *start);
  *start = end + 1;
  return name;
}

std::string Joined(const std::string& parent, std::string_view sub) {
  std::string path = parent;
  if (!sub.empty()) {
    path += '\\';
    path += sub;
  }
  return path;
}

// Relies on the root ids being consecutive, 1 to 4.
bool IsRoot(KeyId id) noexcept { return id >= kClassesRootId && id <= kUsersId; }

}  // namespace

// Writes root only on a match. The path is the bare root name without a backslash, which the level
// count in CreateKey depends on.
bool PredefinedRoot(HKEY key, KeyRef* root) {
  struct Predefined {
    HKEY handle;
    KeyId id;
    const char* name;
  };
  const Predefined kPredefined[] = {
      {HKEY_CLASSES_ROOT, kClassesRootId, "HKEY_CLASSES_ROOT"},
      {HKEY_CURRENT_USER, kCurrentUserId, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, kLocalMachineId, "HKEY_LOCAL_MACHINE"},
      {HKEY_USERS, kUsersId, "HKEY_USERS"},
  };
  for (const Predefined& p : kPredefined) {
    if (p.handle == key) {
      root->id = p.id;
      root->path = p.name;
      return true;
    }
  }
  return false;
}

RegistrySession::RegistrySession() noexcept { RegistryLock().Lock(); }

RegistrySession::~RegistrySession() {
  // Still open here when an operation failed or Commit was not called. The rollback must come
  // before the unlock, because the next session in this process may use the same connection.
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  RegistryLock().Unlock();
}

std::uint64_t RegistrySession::Generation() const noexcept {
  AssertHeld();
  return RegistryDatabase::Instance().Generation_Locked();
}

LONG RegistrySession::Begin(TransactionKind kind) noexcept {
  AssertHeld();
  LONG error = ERROR_SUCCESS;
  // Asked before the connection, so an injected failure neither opens nor creates the file.
  if (ThisRegistryCallFails(&error)) return error;
  error = RegistryDatabase::Instance().Connection_Locked(kind == TransactionKind::Write, &db_);
  if (error != ERROR_SUCCESS) return error;
  if (!db_) return ERROR_SUCCESS;  // the empty registry: nothing to read in a transaction
  // A writer takes the write lock at once, so two writers never both hold a read lock and
  // wait for each other to upgrade; the busy time-out makes each wait for the other's turn.
  const int result = sqlite3_exec(db_, kind == TransactionKind::Write ? "BEGIN IMMEDIATE" : "BEGIN",
                                  nullptr, nullptr, nullptr);
  // inTransaction_ is still false, so the destructor sends no ROLLBACK for a transaction that did
  // not begin.
  if (result != SQLITE_OK) return Win32FromSqlite(result);
  inTransaction_ = true;
  return ERROR_SUCCESS;
}

LONG RegistrySession::Commit() noexcept {
  if (!db_) return ERROR_SUCCESS;  // a read of the empty registry
  const int result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) {
    // A commit that could not finish leaves the transaction open: undo it.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Cleared on failure too, so that the destructor does not roll back a second time.
    inTransaction_ = false;
    return Win32FromSqlite(result);
  }
  inTransaction_ = false;
  return ERROR_SUCCESS;
}

LONG RegistrySession::Addressed(std::string_view path) noexcept {
  LONG error = ERROR_SUCCESS;
  // Asking uses the failure up, so an operation should come here once, with the full path of the
  // key it is about.
  return RegistryKeyFails(path, &error) ? error : ERROR_SUCCESS;
}

// Row and done both count as success, which suits statements that only write. Lookups call
// statement.Step() themselves, because they must tell a found row from none.
LONG RegistrySession::Step(Statement& statement) noexcept {
  const int result = statement.Step();
  return result == SQLITE_ROW || result == SQLITE_DONE ? ERROR_SUCCESS : Win32FromSqlite(result);
}

// Ids are never reused, so a missing row means that this key was deleted, even if another of the
// same name has been made since.
LONG RegistrySession::Exists(KeyId id) noexcept {
  if (!db_) return IsRoot(id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  Statement query(db_, "SELECT 1 FROM registry_keys WHERE id = ?");
  query.Bind(1, id);
  const int result = query.Step();
  if (result == SQLITE_ROW) return ERROR_SUCCESS;
  return result == SQLITE_DONE ? ERROR_KEY_DELETED : Win32FromSqlite(result);
}

// The injected failure is asked for first, so it wins over ERROR_KEY_DELETED and is used up even
// when the key is gone.
LONG RegistrySession::Reachable(std::string_view path, KeyId id) noexcept {
  const LONG error = Addressed(path);
  return error == ERROR_SUCCESS ? Exists(id) : error;
}

LONG RegistrySession::Touch(KeyId id) noexcept {
  Statement update(db_, "UPDATE registry_keys SET written = ? WHERE id = ?");
  update.Bind(1, FileTimeNow());
  update.Bind(2, id);
  return Step(update);
}

// Walks the path one name at a time, each id found becoming the parent of the next lookup. The
// result is written to key only when the whole path was found.
LONG RegistrySession::OpenKey(const KeyRef& parent, std::string_view subPath, KeyRef* key) {
  std::string_view sub;
  LONG error = TrimSubPath(subPath, &sub);
  if (error != ERROR_SUCCESS) return error;
  std::string path = Joined(parent.path, sub);
  // The failure is matched on the full path of the target, but the row checked is the parent's,
  // the only id known so far.
  error = Reachable(path, parent.id);
  KeyId id = parent.id;
  for (std::size_t start = 0; error == ERROR_SUCCESS && start < sub.size();) {
    const std::string_view name = NextName(sub, &start);
    if (!db_) {
      error = ERROR_FILE_NOT_FOUND;  // the empty registry has nothing below its roots
      break;
    }
    Statement query(db_, "SELECT id FROM registry_keys WHERE parent = ? AND name = ?");
    query.Bind(1, id);
    query.BindText(2, name);
    const int result = query.Step();
    if (result == SQLITE_ROW) {
      id = query.Integer(0);
    } else {
      error = result == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Win32FromSqlite(result);
    }
  }
  if (error != ERROR_SUCCESS) return error;
  key->id = id;
  // This is the spelling the caller gave, not the stored one; injected failures still match, since
  // they compare without regard to ASCII case.
  key->path = std::move(path);
  return ERROR_SUCCESS;
}

// Opens the names that exist and inserts the missing ones, so mayCreate matters only once a name
// is missing. After an error the session must not be committed, or the keys already inserted on
// the way would stay.
LONG RegistrySession::CreateKey(const KeyRef& parent, std::string_view subPath, bool mayCreate,
                                KeyRef* key, bool* created) {
  std::string_view sub;
  LONG error = TrimSubPath(subPath, &sub);
  if (error != ERROR_SUCCESS) return error;
  std::string path = Joined(parent.path, sub);
  error = Reachable(path, parent.id);
  KeyId id = parent.id;
  bool made = false;
  const std::int64_t now = FileTimeNow();
  // Levels below the root: one per backslash of the path, which starts at the root's name.
  auto level = static_cast<std::size_t>(std::count(parent.path.begin(), parent.path.end(), '\\'));
  for (std::size_t start = 0; error == ERROR_SUCCESS && start < sub.size();) {
    const std::string_view name = NextName(sub, &start);
    // For a parent "HKEY_CLASSES_ROOT\CLSID" the count starts at 1, so the names of "A\B" are at
    // levels 2 and 3. The limit is tested only when a key would be made; an existing one opens at
    // whatever depth.
    ++level;
    Statement query(db_, "SELECT id FROM registry_keys WHERE parent = ? AND name = ?");
    query.Bind(1, id);
    query.BindText(2, name);
    const int result = query.Step();
    if (result == SQLITE_ROW) {
      id = query.Integer(0);
      made = false;
      continue;
    }
    if (result != SQLITE_DONE) {
      error = Win32FromSqlite(result);
    } else if (!mayCreate) {
      error = ERROR_ACCESS_DENIED;
    } else if (level > kDeepestKeyLevel) {
      // The keys made on the way go with the session's rollback.
      error = ERROR_NO_SYSTEM_RESOURCES;
    } else {
      Statement insert(db_, "INSERT INTO registry_keys (parent, name, written) VALUES (?, ?, ?)");
      insert.Bind(1, id);
      insert.BindText(2, name);
      insert.Bind(3, now);
      error = Step(insert);
      // After a failed insert this id means nothing, but the loop condition stops before it is
      // used.
      id = sqlite3_last_insert_rowid(db_);
      // A new key has no children, so every name after it is missing too; made therefore ends true
      // exactly when the last name was created.
      made = true;
    }
  }
  if (error != ERROR_SUCCESS) return error;
  key->id = id;
  key->path = std::move(path);
  if (created) *created = made;
  return ERROR_SUCCESS;
}

LONG RegistrySession::SetValue(const KeyRef& key, std::string_view name, DWORD type,
                               const void* data, std::size_t size) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  // An existing value keeps its place in the enumeration and the spelling of its name.
  Statement upsert(db_,
                   "INSERT INTO registry_values (key, name, type, data) VALUES (?, ?, ?, ?)"
                   " ON CONFLICT (key, name) DO UPDATE SET type = excluded.type,"
                   " data = excluded.data");
  upsert.Bind(1, key.id);
  upsert.BindText(2, name);
  upsert.Bind(3, type);
  upsert.BindBlob(4, data, size);
  error = Step(upsert);
  // The key's time changes in the same transaction as the value, so neither is committed without
  // the other if the caller commits only on success.
  return error != ERROR_SUCCESS ? error : Touch(key.id);
}

LONG RegistrySession::QueryValue(const KeyRef& key, std::string_view name, DWORD* type,
                                 std::string* data) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  // Without a connection only a root gets past Reachable, and the roots of an empty registry hold
  // no values.
  if (!db_) return ERROR_FILE_NOT_FOUND;
  Statement query(db_, "SELECT type, data FROM registry_values WHERE key = ? AND name = ?");
  query.Bind(1, key.id);
  query.BindText(2, name);
  const int result = query.Step();
  if (result != SQLITE_ROW) {
    return result == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Win32FromSqlite(result);
  }
  *type = static_cast<DWORD>(query.Integer(0));
  // The bytes are copied here because the view ends with the statement, which is finalised on
  // return.
  data->assign(query.Blob(1));
  return ERROR_SUCCESS;
}

// Each call runs the query afresh and skips index rows, counting from 0, so changes between calls
// shift the positions. With A, B and C, deleting A after reading index 0 makes index 1 return C
// and passes over B.
LONG RegistrySession::EnumKey(const KeyRef& key, DWORD index, std::string* name,
                              std::int64_t* written) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  if (!db_) return ERROR_NO_MORE_ITEMS;
  Statement query(db_,
                  "SELECT name, written FROM registry_keys WHERE parent = ?"
                  " ORDER BY name LIMIT 1 OFFSET ?");
  query.Bind(1, key.id);
  query.Bind(2, index);
  const int result = query.Step();
  if (result != SQLITE_ROW) {
    return result == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : Win32FromSqlite(result);
  }
  name->assign(query.Text(0));
  *written = query.Integer(1);
  return ERROR_SUCCESS;
}

// Rows come in rowid order. SetValue updates an existing row in place, so overwriting a value does
// not move it, while deleting it and setting it again makes a new row.
LONG RegistrySession::EnumValue(const KeyRef& key, DWORD index, std::string* name, DWORD* type,
                                std::string* data) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  if (!db_) return ERROR_NO_MORE_ITEMS;
  Statement query(db_,
                  "SELECT name, type, data FROM registry_values WHERE key = ?"
                  " ORDER BY rowid LIMIT 1 OFFSET ?");
  query.Bind(1, key.id);
  query.Bind(2, index);
  const int result = query.Step();
  if (result != SQLITE_ROW) {
    return result == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : Win32FromSqlite(result);
  }
  name->assign(query.Text(0));
  *type = static_cast<DWORD>(query.Integer(1));
  data->assign(query.Blob(2));
  return ERROR_SUCCESS;
}

LONG RegistrySession::DeleteKey(const KeyRef& key) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  if (IsRoot(key.id)) return ERROR_ACCESS_DENIED;
  Statement children(db_, "SELECT 1 FROM registry_keys WHERE parent = ? LIMIT 1");
  children.Bind(1, key.id);
  const int result = children.Step();
  // A key with subkeys is refused before anything is deleted; DeleteTree is the way to remove
  // those as well.
  if (result == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  if (result != SQLITE_DONE) return Win32FromSqlite(result);
  Statement values(db_, "DELETE FROM registry_values WHERE key = ?");
  values.Bind(1, key.id);
  error = Step(values);
  if (error != ERROR_SUCCESS) return error;
  Statement row(db_, "DELETE FROM registry_keys WHERE id = ?");
  row.Bind(1, key.id);
  return Step(row);
}

LONG RegistrySession::DeleteTree(const KeyRef& key) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  if (IsRoot(key.id)) return ERROR_ACCESS_DENIED;
  // The tree starts with the key's own id and gains the children of each id in it: if 10 holds 11
  // and 11 holds 12, it is 10, 11, 12. Values must go before keys, because the walk follows the
  // key rows and would find no descendants once they were deleted.
  Statement values(db_,
                   "WITH RECURSIVE tree (id) AS (SELECT ? UNION ALL"
                   " SELECT k.id FROM registry_keys AS k JOIN tree ON k.parent = tree.id)"
                   " DELETE FROM registry_values WHERE key IN tree");
  values.Bind(1, key.id);
  error = Step(values);
  if (error != ERROR_SUCCESS) return error;
  Statement keys(db_,
                 "WITH RECURSIVE tree (id) AS (SELECT ? UNION ALL"
                 " SELECT k.id FROM registry_keys AS k JOIN tree ON k.parent = tree.id)"
                 " DELETE FROM registry_keys WHERE id IN tree");
  keys.Bind(1, key.id);
  return Step(keys);
}

LONG RegistrySession::DeleteValue(const KeyRef& key, std::string_view name) {
  LONG error = Reachable(key.path, key.id);
  if (error != ERROR_SUCCESS) return error;
  Statement remove(db_, "DELETE FROM registry_values WHERE key = ? AND name = ?");
  remove.Bind(1, key.id);
  remove.BindText(2, name);
  error = Step(remove);
  if (error != ERROR_SUCCESS) return error;
  // Must be read before Touch, whose UPDATE would replace the count of deleted rows with its own.
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(key.id);
}

}  // namespace standin
