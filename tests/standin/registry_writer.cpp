// A second process for the registry tests: writes keys and values through the Reg...A
// functions, or registers a filter through IFilterMapper2, in the registry that
// VELMORA_REGISTRY names. Exits 0 when every call succeeded, 1 (saying which call) otherwise.
//
//   velmora_registry_writer write ID COUNT   waits for one byte on its standard input, then
//                                            writes COUNT rounds (see Round)
//   velmora_registry_writer register-filter  registers the filter the mapper tests expect
//   velmora_registry_writer hold FILE [exclusive|open]
//                                            opens FILE with SQLite itself, begins a write
//                                            transaction (BEGIN EXCLUSIVE with "exclusive")
//                                            and changes a row in it, or with "open" only
//                                            reads it once, writes "held" and a newline, and
//                                            keeps the transaction (or the connection) until
//                                            its standard input ends; then rolls it back
//   velmora_registry_writer crash FILE       opens FILE with SQLite itself, turns the log's
//                                            automatic checkpoints off, adds a key, and ends by
//                                            SIGKILL: the change stays in the log, never folded
//                                            into the main file
#include "tests/standin/registry_writer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/interfaces.h"
#include "platform/registry.h"

namespace {

bool Check(LONG error, const char* call, int round) {
  if (error == ERROR_SUCCESS) return true;
  std::fprintf(stderr, "%s failed with %ld in round %d\n", call, static_cast<long>(error), round);
  return false;
}

// Round i of writer `id`: the value p<id>-<i> under Velmora\Shared, which both writers
// create; the value from<id> in Velmora\Shared\Sub<i>, a key both writers create; and the
// default value of Velmora\Last, which both overwrite.
bool Round(int id, int i) {
  const std::string value = "p" + std::to_string(id) + "-" + std::to_string(i);
  const std::string sub = "Velmora\\Shared\\Sub" + std::to_string(i);
  const std::string from = "from" + std::to_string(id);
  const DWORD number = static_cast<DWORD>(i);
  HKEY shared = nullptr;
  HKEY key = nullptr;
  bool ok = Check(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Shared", &shared), "RegCreateKeyA", i);
  ok = ok && Check(RegSetValueExA(shared, value.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&number), sizeof(number)),
                   "RegSetValueExA", i);
  ok = ok && Check(RegCreateKeyA(HKEY_CLASSES_ROOT, sub.c_str(), &key), "RegCreateKeyA", i);
  ok = ok && Check(RegSetValueExA(key, from.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&number), sizeof(number)),
                   "RegSetValueExA", i);
  ok = ok && Check(RegSetValueA(HKEY_CLASSES_ROOT, "Velmora\\Last", REG_SZ, from.c_str(), 0),
                   "RegSetValueA", i);
  if (key) RegCloseKey(key);
  if (shared) RegCloseKey(shared);
  return ok;
}

int Write(int id, int count) {
  char go = 0;
  if (read(0, &go, 1) != 1) return 1;
  for (int i = 0; i < count; ++i) {
    if (!Round(id, i)) return 1;
  }
  return 0;
}

int RegisterFilter() {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, mapper.put_void());
  if (SUCCEEDED(hr)) {
    const REGFILTER2 filter = ElsewhereFilterRecord();
    hr = mapper->RegisterFilter(kElsewhereFilter, u"Registered elsewhere", nullptr, nullptr,
                                nullptr, &filter);
  }
  if (FAILED(hr)) std::fprintf(stderr, "registering failed with 0x%08X\n", unsigned(hr));
  return FAILED(hr) ? 1 : 0;
}

// Another program holding the registry's file, as a user's sqlite3 session might.
int Hold(const char* path, const std::string& how) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  const char* begin = how == "exclusive" ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
  const char* change = "UPDATE registry_keys SET written = written + 1 WHERE id = 1";
  const bool held =
      how == "open"
          ? sqlite3_exec(db, "SELECT count(*) FROM registry_keys", nullptr, nullptr, nullptr) ==
                SQLITE_OK
          : sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, change, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!held) {
    std::fprintf(stderr, "cannot hold %s: %s\n", path, sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  if (write(1, "held\n", 5) != 5) return 1;
  char byte = 0;
  while (read(0, &byte, 1) > 0) {
  }
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// A program that dies in the middle of its work, as a user's sqlite3 session killed with -9.
int Crash(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, sqlite3_errmsg(db));
    return 1;
  }
  const char* sql =
      "PRAGMA wal_autocheckpoint = 0;"
      "INSERT INTO registry_keys (parent, name, written) VALUES (1, 'Zed', 0)";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, sqlite3_errmsg(db));
    return 1;
  }
  raise(SIGKILL);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return Write(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "register-filter" && argc == 2) return RegisterFilter();
  if (mode == "crash" && argc == 3) return Crash(argv[2]);
  const std::string how = argc == 4 ? argv[3] : "";
  if (mode == "hold" && (argc == 3 || how == "exclusive" || how == "open")) {
    return Hold(argv[2], how);
  }
  std::fprintf(stderr,
               "usage: %s write ID COUNT | register-filter | hold FILE [exclusive|open] | "
               "crash FILE\n",
               argv[0]);
  return 2;
}
