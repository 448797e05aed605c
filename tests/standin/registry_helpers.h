// Helpers shared by the tests of the registry, COM activation and the filter mappers: a
// temporary folder, whole files as bytes, a holder that closes a registry handle, a readable
// dump of a key tree, and the registration of an in-process server.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/types.h"

// A new folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Every name under the folder, one a line in name order, relative to it; a folder's name ends
// in "/". What a test compares before and after something that must create nothing.
std::string FolderListing(const std::string& folder);

// Closes the handle it holds when it goes.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() { reset(); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  HKEY get() const { return key_; }
  HKEY* put() {
    reset();
    return &key_;
  }
  void reset();

 private:
  HKEY key_ = nullptr;
};

// The key and everything under it, one line per key (its path relative to `path`, "." for
// the key itself) followed by one line per value ("  name = TYPE data"), subkeys and values
// in the registry's enumeration order. Strings show their text and whether the stored bytes
// ended with a terminator ("\0"). "(missing)" when the key does not exist.
std::string DumpTree(HKEY root, const std::string& path);

// The value as text, for REG_SZ ("" when missing or of another type).
std::string StringValue(HKEY root, const std::string& path, const char* name);

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 with the module path as its default
// value (a REG_SZ counting its terminator).
void RegisterServer(REFCLSID clsid, const std::string& modulePath);

// Writes `keys` keys HKEY_CLASSES_ROOT\Velmora\Key<n>, each with a 1,000-byte value, into the
// registry file at `path` and closes it.
void FillRegistry(const std::string& path, int keys);

// Writes a registry file of 150 keys with 1,000-byte values and closes it (its log folded
// in), then overwrites one page in its middle: a page of those values, where the keys a
// registration writes never go (they go to the ends of the tables and indexes), so that only
// a check of the whole file meets the damage.
void WriteRegistryDamagedInTheMiddle(const std::string& path);

// A second process that holds a registry file (the registry writer's "hold" mode,
// tests/standin/registry_writer.cpp): in a write transaction, an exclusive one, or only open
// (so that the file's last connection is not this process's). From its construction, once it
// has said so, until Release or its end. `writer` is the writer program's path.
class RegistryHolder {
 public:
  enum Hold { kWrite, kExclusive, kOpen };  // a write transaction, an exclusive one, or only open
  RegistryHolder(const std::string& writer, const std::string& file, Hold hold = kWrite);
  ~RegistryHolder();
  RegistryHolder(const RegistryHolder&) = delete;
  RegistryHolder& operator=(const RegistryHolder&) = delete;
  // It holds the transaction (false: it could not, and has ended).
  bool Holding() const { return holding_; }
  // Ends the transaction (rolled back) and the process; its exit status.
  int Release();

 private:
  int pid_ = -1;
  int input_ = -1;  // the holder's standard input: it holds until this closes
  bool holding_ = false;
};

// A second process, started from `arguments` (the program's path first) with this process's
// environment and, if `standardInput` is not -1, that descriptor as its standard input.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, int standardInput = -1);
  // Its exit status (128 + the signal that ended it; -1 if it never started).
  int Wait();

 private:
  int pid_ = 0;
  bool started_ = false;
};
