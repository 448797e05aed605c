// Internal to the stand-in: RegistrySession, one registry call's hold on the database. The
// Reg...A functions, the filter mappers and CoCreateInstance's class lookup all work through
// it, so each of their calls is one transaction: another process sees all of it or none.
//
// Use: construct (takes the registry lock), check handles and arguments, Begin (counts the
// call for injected failures, opens the database, read-only for a read, see
// registry_database.h, starts the transaction), the key
// operations, Commit for a write. A session that ends without Commit rolls back whatever it
// did, so a failure halfway through a write leaves nothing behind; a read needs no Commit.
//
// Keys are addressed by a KeyRef: the key's row and its full path from the root's name
// ("HKEY_CLASSES_ROOT\CLSID\{...}"), the path as the callers spelled it. A subkey path is
// relative, its names separated by one backslash; one trailing backslash is ignored, a
// leading one or an empty name inside is ERROR_BAD_PATHNAME, and a name longer than 255
// bytes ERROR_INVALID_PARAMETER. Every operation first checks for an injected failure on the
// key it addresses, then that the key still exists (ERROR_KEY_DELETED when another call
// deleted it). Methods may throw std::bad_alloc; the session still rolls back.
//
// The lock. A session holds the registry lock (RegistryLock(), registry_database.h) from its
// construction to its destruction, and is for the analysis a scoped capability: code in the
// scope of a session holds the lock, as in that of a MutexLock. Its methods are not
// annotated as needing the lock, since no code can reach a session that is not holding it:
// they run under the session's own hold, which those that reach the database or its lock's
// fields state to the analysis with AssertHeld, as does a function handed a session by its
// caller. (The analysis does not look into constructors and destructors: the session's take
// the lock and give it back by hand.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread_annotations.h"
#include "platform/types.h"
#include "standin/registry_database.h"

namespace standin {

struct KeyRef {
  KeyId id = 0;
  std::string path;
};

// The root behind a predefined handle (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, HKEY_USERS); false for any other handle.
bool PredefinedRoot(HKEY key, KeyRef* root);

enum class TransactionKind { Read, Write };

class SCOPED_CAPABILITY RegistrySession {
 public:
  RegistrySession() noexcept ACQUIRE(RegistryLock());
  ~RegistrySession() RELEASE();
  RegistrySession(const RegistrySession&) = delete;
  RegistrySession& operator=(const RegistrySession&) = delete;

  // Tells the analysis that the registry lock is held, as it is for the session's whole life:
  // for the session's methods and for a function handed a session, whose scope did not take
  // the lock itself.
  void AssertHeld() const noexcept ASSERT_CAPABILITY(RegistryLock()) {}

  // The database generation that handles made now belong to.
  std::uint64_t Generation() const noexcept;

  LONG Begin(TransactionKind kind) noexcept;
  LONG Commit() noexcept;

  // ERROR_FILE_NOT_FOUND when a key on the way is missing. An empty path is the parent.
  LONG OpenKey(const KeyRef& parent, std::string_view subPath, KeyRef* key);
  // Opens the key, creating those on the way that are missing; when mayCreate is false a
  // missing one answers ERROR_ACCESS_DENIED instead, and one that would lie deeper than
  // kDeepestKeyLevel below its root ERROR_NO_SYSTEM_RESOURCES. *created tells whether the
  // last was made.
  LONG CreateKey(const KeyRef& parent, std::string_view subPath, bool mayCreate, KeyRef* key,
                 bool* created = nullptr);
  // An empty name is the key's default value.
  LONG SetValue(const KeyRef& key, std::string_view name, DWORD type, const void* data,
                std::size_t size);
  // ERROR_FILE_NOT_FOUND when the key has no such value.
  LONG QueryValue(const KeyRef& key, std::string_view name, DWORD* type, std::string* data);
  // ERROR_NO_MORE_ITEMS past the last.
  LONG EnumKey(const KeyRef& key, DWORD index, std::string* name, std::int64_t* written);
  LONG EnumValue(const KeyRef& key, DWORD index, std::string* name, DWORD* type, std::string* data);
  // Refuses a root and a key with subkeys with ERROR_ACCESS_DENIED; takes its values along.
  LONG DeleteKey(const KeyRef& key);
  // The key, its subkeys at any depth and all their values. Refuses a root.
  LONG DeleteTree(const KeyRef& key);
  // ERROR_FILE_NOT_FOUND when the key has no such value.
  LONG DeleteValue(const KeyRef& key, std::string_view name);

 private:
  LONG Addressed(std::string_view path) noexcept;
  LONG Exists(KeyId id) noexcept;
  // Every call's first check: the path is one the registry can hold (Addressed), then the key
  // it starts from still stands (Exists).
  LONG Reachable(std::string_view path, KeyId id) noexcept;
  LONG Touch(KeyId id) noexcept;
  LONG Step(Statement& statement) noexcept;

  // The session's own, touched only by the thread that made it. db_ is the database's
  // connection, used under the session's hold of the registry lock.
  // Set by Begin; null for a read of the empty registry (no file, or an empty one), which
  // the read operations answer themselves: the roots stand, nothing is below them.
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace standin
