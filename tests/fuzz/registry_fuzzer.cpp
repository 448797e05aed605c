// The stand-in's registry functions with arbitrary names, values, sizes and handles, and with
// arbitrary bytes as the registry's database file (see registry_input.h for the two modes).
//
// Oracles, calls mode: every answer is one the functions document (a registry file the
// stand-in made itself never answers ERROR_BADDB unless a failure was injected), an answer of
// ERROR_MORE_DATA leaves the buffer untouched and reports the size needed, no call writes past
// the sizes it was given (AddressSanitizer watches buffers of exactly those sizes), and every
// handle closes. Until an input injects a failure, the answers also agree with each other: a
// key created opens, also with its name in other ASCII case; a value written reads back as
// written; a key or value deleted is gone; a key's subkeys enumerate once each, in the order
// of their names without regard to ASCII case, and each opens; its values enumerate with the
// type and data that querying them gives.
//
// Oracles, file mode: the file is judged independently of the stand-in, with the same marks
// it reads (through a read-only connection of this fuzzer's own). A file that SQLite cannot
// read, or one of another application or another schema version, is refused: every call
// answers ERROR_BADDB and the file keeps every byte. An empty database is made the
// registry's, and one of ours answers or reports damage, but nothing crashes or leaks.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/registry_input.h"

namespace {

const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
// A handle number the stand-in never hands out (its own are multiples of 4 from 0x1000).
const HKEY kNeverOpened = reinterpret_cast<HKEY>(std::uintptr_t{0x0FF1});

// The scratch folder of this process, and the registry file and its copy in it.
std::string folder;
std::string registryPath;
std::string copyPath;

void RemoveRegistryFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void RemoveFolder() {
  RemoveRegistryFiles(registryPath);
  RemoveRegistryFiles(copyPath);
  rmdir(folder.c_str());
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(file.good());
}

// A name from the input, or none (a zero length followed by an odd byte).
struct Name {
  std::string text;
  bool present = true;
  LPCSTR get() const { return present ? text.c_str() : nullptr; }
};

Name TakeName(FuzzReader& in) {
  Name name;
  name.text = in.TakeString();
  if (name.text.empty() && in.TakeFlag()) name.present = false;
  return name;
}

// The answers every call may give on a registry file of ours, besides an injected failure.
bool Documented(LONG error) {
  switch (error) {
    case ERROR_SUCCESS:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_MORE_DATA:
    case ERROR_NO_MORE_ITEMS:
    case ERROR_BAD_PATHNAME:
    case ERROR_KEY_DELETED: return true;
    default: return false;
  }
}

constexpr BYTE kUntouched = 0xC5;

class RegistryCalls {
 public:
  ~RegistryCalls() {
    for (HKEY& handle : slots) {
      if (handle) FUZZ_CHECK_EQ(RegCloseKey(handle), ERROR_SUCCESS);
    }
  }

  void Step(FuzzReader& in) {
    const auto op =
        static_cast<RegistryOp>(in.TakeBelow(static_cast<unsigned>(RegistryOp::kCount)));
    switch (op) {
      case RegistryOp::kCreate: Create(in); break;
      case RegistryOp::kOpen: Open(in); break;
      case RegistryOp::kClose: Close(in); break;
      case RegistryOp::kSetString: SetString(in); break;
      case RegistryOp::kSetValue: SetValue(in); break;
      case RegistryOp::kQuery: Query(in); break;
      case RegistryOp::kEnumKey: EnumKey(in); break;
      case RegistryOp::kEnumValue: EnumValue(in); break;
      case RegistryOp::kDeleteKey: {
        const HKEY key = TakeKey(in);
        const Name sub = TakeName(in);
        const LONG error = RegDeleteKeyA(key, sub.get());
        Answer(error);
        if (error == ERROR_SUCCESS && Consistent()) {
          HKEY again = nullptr;
          const LONG reopened = RegOpenKeyExA(key, sub.get(), 0, KEY_READ, &again);
          // Deleting the handle's own key (an empty name) leaves the handle on a deleted key.
          FUZZ_CHECK(reopened == ERROR_FILE_NOT_FOUND || reopened == ERROR_KEY_DELETED);
        }
        break;
      }
      case RegistryOp::kDeleteValue: {
        const HKEY key = TakeKey(in);
        const Name name = TakeName(in);
        const LONG error = RegDeleteValueA(key, name.get());
        Answer(error);
        if (error == ERROR_SUCCESS && Consistent()) {
          // Deleting needs the right to set values, reading the right to query them.
          DWORD size = 0;
          const LONG read = RegQueryValueExA(key, name.get(), nullptr, nullptr, nullptr, &size);
          FUZZ_CHECK(read == ERROR_FILE_NOT_FOUND || read == ERROR_ACCESS_DENIED);
        }
        break;
      }
      case RegistryOp::kFailCall: {
        const LONG nth = static_cast<LONG>(in.TakeBelow(4)) + 1;
        injected = kInjectedErrors[in.TakeBelow(std::size(kInjectedErrors))];
        StandinTestFailRegistryCall(nth, injected);
        break;
      }
      case RegistryOp::kWalk: Walk(TakeKey(in)); break;
      case RegistryOp::kReopen:
        // Handles of the file as it was are stale from now on; they still close.
        StandinTestUseRegistryFile(registryPath.c_str());
        break;
      case RegistryOp::kCount: break;
    }
  }

 private:
  HKEY TakeKey(FuzzReader& in) {
    const unsigned choice = in.TakeBelow(kKeyChoices);
    if (choice < kHandleSlots) return slots[choice];
    if (choice - kFirstRoot < std::size(kRoots)) return kRoots[choice - kFirstRoot];
    return kNeverOpened;
  }

  // Whether the answers must agree with each other: no failure was injected, so no call can
  // have been the one that fails.
  bool Consistent() const { return injected == ERROR_SUCCESS; }

  // The key opens under `parent` by `name` and by the name in other ASCII case.
  void CheckOpens(HKEY parent, const Name& name) {
    std::string otherCase = name.text;
    for (char& c : otherCase) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    for (LPCSTR spelling : {name.get(), name.present ? otherCase.c_str() : nullptr}) {
      HKEY again = nullptr;
      FUZZ_CHECK_EQ(RegOpenKeyExA(parent, spelling, 0, KEY_READ, &again), ERROR_SUCCESS);
      FUZZ_CHECK_EQ(RegCloseKey(again), ERROR_SUCCESS);
    }
  }

  // Every subkey and value of `key`, against the key's other answers.
  void Walk(HKEY key) {
    if (!Consistent()) return;
    constexpr DWORD kMostEntries = 64;
    std::vector<std::string> names;
    for (DWORD index = 0; index < kMostEntries; ++index) {
      char name[256];
      DWORD size = sizeof(name);
      const LONG error = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (error == ERROR_NO_MORE_ITEMS) break;
      Answer(error);
      if (error != ERROR_SUCCESS) return;
      FUZZ_CHECK_EQ(std::strlen(name), size);
      HKEY sub = nullptr;
      FUZZ_CHECK_EQ(RegOpenKeyExA(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
      FUZZ_CHECK_EQ(RegCloseKey(sub), ERROR_SUCCESS);
      names.emplace_back(name, size);
    }
    // Without regard to ASCII case, byte by byte otherwise: strictly rising, so once each.
    const auto folded = [](const std::string& text) {
      std::string lower = text;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return std::vector<unsigned char>(lower.begin(), lower.end());
    };
    for (std::size_t i = 1; i < names.size(); ++i) {
      FUZZ_CHECK(folded(names[i - 1]) < folded(names[i]));
    }
    for (DWORD index = 0; index < kMostEntries; ++index) {
      char name[256];
      DWORD nameSize = sizeof(name);
      DWORD type = 0;
      std::vector<BYTE> data(4096);
      DWORD dataSize = static_cast<DWORD>(data.size());
      const LONG error =
          RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
      if (error == ERROR_NO_MORE_ITEMS) break;
      Answer(error);
      if (error != ERROR_SUCCESS) return;
      DWORD queriedType = 0;
      std::vector<BYTE> queried(4096);
      DWORD queriedSize = static_cast<DWORD>(queried.size());
      FUZZ_CHECK_EQ(
          RegQueryValueExA(key, name, nullptr, &queriedType, queried.data(), &queriedSize),
          ERROR_SUCCESS);
      FUZZ_CHECK_EQ(queriedType, type);
      FUZZ_CHECK_EQ(queriedSize, dataSize);
      FUZZ_CHECK(std::memcmp(queried.data(), data.data(), dataSize) == 0);
    }
  }

  void Answer(LONG error) {
    if (error == injected && injected != ERROR_SUCCESS) return;
    if (!Documented(error)) {
      std::fprintf(stderr, "undocumented registry answer %ld\n", static_cast<long>(error));
      FUZZ_CHECK(Documented(error));
    }
  }

  void Keep(unsigned slot, HKEY handle) {
    if (slots[slot]) FUZZ_CHECK_EQ(RegCloseKey(slots[slot]), ERROR_SUCCESS);
    slots[slot] = handle;
  }

  void Create(FuzzReader& in) {
    const HKEY parent = TakeKey(in);
    const Name name = TakeName(in);
    const unsigned slot = in.TakeBelow(kHandleSlots);
    HKEY opened = kNeverOpened;
    const LONG error = RegCreateKeyA(parent, name.get(), &opened);
    Answer(error);
    if (error != ERROR_SUCCESS) {
      FUZZ_CHECK(opened == nullptr);
      return;
    }
    FUZZ_CHECK(opened != nullptr);
    if (Consistent()) CheckOpens(parent, name);
    Keep(slot, opened);
  }

  void Open(FuzzReader& in) {
    const HKEY parent = TakeKey(in);
    const Name name = TakeName(in);
    const REGSAM rights = in.Take<DWORD>();
    const unsigned slot = in.TakeBelow(kHandleSlots);
    HKEY opened = kNeverOpened;
    const LONG error = RegOpenKeyExA(parent, name.get(), 0, rights, &opened);
    Answer(error);
    if (error != ERROR_SUCCESS) {
      FUZZ_CHECK(opened == nullptr);
      return;
    }
    FUZZ_CHECK(opened != nullptr);
    Keep(slot, opened);
  }

  void Close(FuzzReader& in) {
    const unsigned choice = in.TakeBelow(kKeyChoices);
    if (choice < kHandleSlots) {
      // Closing a handle always succeeds, also a stale one.
      if (slots[choice]) FUZZ_CHECK_EQ(RegCloseKey(slots[choice]), ERROR_SUCCESS);
      slots[choice] = nullptr;
    } else if (choice - kFirstRoot < std::size(kRoots)) {
      FUZZ_CHECK_EQ(RegCloseKey(kRoots[choice - kFirstRoot]), ERROR_SUCCESS);
    } else {
      FUZZ_CHECK_EQ(RegCloseKey(kNeverOpened), ERROR_INVALID_HANDLE);
    }
  }

  void SetString(FuzzReader& in) {
    const HKEY key = TakeKey(in);
    const Name sub = TakeName(in);
    const Name data = TakeName(in);
    Answer(RegSetValueA(key, sub.get(), REG_SZ, data.get(), 0));
  }

  void SetValue(FuzzReader& in) {
    const HKEY key = TakeKey(in);
    const Name name = TakeName(in);
    const DWORD type = in.Take<DWORD>();
    const std::vector<BYTE> data = in.TakeBytes(in.Take<std::uint16_t>());
    // Exactly the bytes given; none past them may be read.
    std::unique_ptr<BYTE[]> exact(data.empty() ? nullptr : new BYTE[data.size()]);
    if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
    const LONG error =
        RegSetValueExA(key, name.get(), 0, type, exact.get(), static_cast<DWORD>(data.size()));
    Answer(error);
    if (error != ERROR_SUCCESS) return;

    // Read back, when the handle may read: the type and the very bytes.
    DWORD readType = 0;
    DWORD size = static_cast<DWORD>(data.size());
    std::unique_ptr<BYTE[]> back(new BYTE[data.size() + 1]);
    const LONG read = RegQueryValueExA(key, name.get(), nullptr, &readType, back.get(), &size);
    if (read == ERROR_ACCESS_DENIED || !Consistent()) return;
    FUZZ_CHECK_EQ(read, ERROR_SUCCESS);
    FUZZ_CHECK_EQ(readType, type);
    FUZZ_CHECK_EQ(size, data.size());
    FUZZ_CHECK(data.empty() || std::memcmp(back.get(), data.data(), data.size()) == 0);
  }

  void Query(FuzzReader& in) {
    const HKEY key = TakeKey(in);
    const Name name = TakeName(in);
    const std::uint16_t capacity = in.Take<std::uint16_t>() % 1024;
    const std::uint8_t flags = in.Take<std::uint8_t>();
    std::unique_ptr<BYTE[]> exact(new BYTE[capacity ? capacity : 1]);
    std::memset(exact.get(), kUntouched, capacity ? capacity : 1);
    DWORD type = 0xFFFFFFFF;
    DWORD size = capacity;
    const LONG error = RegQueryValueExA(
        key, name.get(), nullptr, (flags & kNoType) ? nullptr : &type,
        (flags & kNoData) ? nullptr : exact.get(), (flags & kNoSize) ? nullptr : &size);
    Answer(error);
    if ((flags & kNoSize) && !(flags & kNoData)) {
      FUZZ_CHECK_EQ(error, ERROR_INVALID_PARAMETER);
      return;
    }
    if (error == ERROR_MORE_DATA) {
      FUZZ_CHECK(!(flags & kNoData));
      FUZZ_CHECK(size > capacity);
      for (std::uint16_t i = 0; i < capacity; ++i) FUZZ_CHECK_EQ(exact[i], kUntouched);
    } else if (error == ERROR_SUCCESS && !(flags & kNoSize) && !(flags & kNoData)) {
      FUZZ_CHECK(size <= capacity);
    }
  }

  void EnumKey(FuzzReader& in) {
    const HKEY key = TakeKey(in);
    const DWORD index = in.Take<std::uint8_t>();
    const DWORD capacity = in.Take<std::uint16_t>() % 512;
    const std::uint8_t flags = in.Take<std::uint8_t>();
    std::unique_ptr<char[]> name(new char[capacity ? capacity : 1]);
    std::memset(name.get(), kUntouched, capacity ? capacity : 1);
    char keyClass[4] = {'x', 'x', 'x', 'x'};
    DWORD classSize = sizeof(keyClass);
    FILETIME written{};
    DWORD nameSize = capacity;
    const LONG error = RegEnumKeyExA(
        key, index, name.get(), &nameSize, nullptr, (flags & kWithClass) ? keyClass : nullptr,
        (flags & kWithClass) ? &classSize : nullptr, (flags & kNoTime) ? nullptr : &written);
    Answer(error);
    if (error == ERROR_SUCCESS) {
      FUZZ_CHECK(nameSize < capacity);
      FUZZ_CHECK(name[nameSize] == '\0');
      FUZZ_CHECK_EQ(std::strlen(name.get()), nameSize);
    } else if (error == ERROR_MORE_DATA) {
      FUZZ_CHECK(nameSize > capacity);
    }
  }

  void EnumValue(FuzzReader& in) {
    const HKEY key = TakeKey(in);
    const DWORD index = in.Take<std::uint8_t>();
    const DWORD nameCapacity = in.Take<std::uint16_t>() % 512;
    const DWORD dataCapacity = in.Take<std::uint16_t>() % 1024;
    const std::uint8_t flags = in.Take<std::uint8_t>();
    std::unique_ptr<char[]> name(new char[nameCapacity ? nameCapacity : 1]);
    std::unique_ptr<BYTE[]> data(new BYTE[dataCapacity ? dataCapacity : 1]);
    std::memset(data.get(), kUntouched, dataCapacity ? dataCapacity : 1);
    DWORD nameSize = nameCapacity;
    DWORD dataSize = dataCapacity;
    DWORD type = 0;
    const bool withData = !(flags & kNoData);
    const bool withSize = !(flags & kNoSize);
    const LONG error = RegEnumValueA(
        key, index, name.get(), &nameSize, nullptr, (flags & kNoType) ? nullptr : &type,
        withData ? data.get() : nullptr, withSize ? &dataSize : nullptr);
    Answer(error);
    if (withData && !withSize) {
      FUZZ_CHECK_EQ(error, ERROR_INVALID_PARAMETER);
      return;
    }
    if (error == ERROR_SUCCESS) {
      FUZZ_CHECK(nameSize < nameCapacity);
      FUZZ_CHECK_EQ(std::strlen(name.get()), nameSize);
      if (withData) FUZZ_CHECK(dataSize <= dataCapacity);
    } else if (error == ERROR_MORE_DATA && withData) {
      if (dataSize > dataCapacity || nameSize > nameCapacity) {
        for (DWORD i = 0; i < dataCapacity; ++i) FUZZ_CHECK_EQ(data[i], kUntouched);
      }
    }
  }

  std::array<HKEY, kHandleSlots> slots{};
  LONG injected = ERROR_SUCCESS;
};

void RunCalls(FuzzReader& in) {
  RemoveRegistryFiles(registryPath);
  StandinTestUseRegistryFile(registryPath.c_str());
  {
    RegistryCalls calls;
    while (!in.Empty()) calls.Step(in);
  }
  StandinTestClearFailures();
}

// What the stand-in reads of a file to decide whether it is its own, read here through a
// read-only connection to a copy, so the judgement cannot touch the file under test.
enum class FileKind { kUnreadable, kEmpty, kOurs, kForeign };

FileKind Judge(const std::vector<BYTE>& bytes) {
  RemoveRegistryFiles(copyPath);
  WriteFile(copyPath, bytes);
  sqlite3* db = nullptr;
  FileKind kind = FileKind::kUnreadable;
  if (sqlite3_open_v2(copyPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::int64_t marks[3] = {};
    const char* queries[] = {"PRAGMA application_id", "PRAGMA user_version",
                             "SELECT count(*) FROM sqlite_master"};
    bool read = true;
    for (int i = 0; i < 3 && read; ++i) {
      sqlite3_stmt* statement = nullptr;
      read = sqlite3_prepare_v2(db, queries[i], -1, &statement, nullptr) == SQLITE_OK &&
             sqlite3_step(statement) == SQLITE_ROW;
      if (read) marks[i] = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
    }
    if (read) {
      if (marks[0] == 0 && marks[1] == 0 && marks[2] == 0) {
        kind = FileKind::kEmpty;
      } else if (marks[0] == 0x564C5247 && marks[1] == 1) {
        kind = FileKind::kOurs;
      } else {
        kind = FileKind::kForeign;
      }
    }
  }
  sqlite3_close(db);
  RemoveRegistryFiles(copyPath);
  return kind;
}

void RunOnFile(FuzzReader& in) {
  const std::vector<BYTE> bytes = in.TakeRest();
  const FileKind kind = Judge(bytes);
  RemoveRegistryFiles(registryPath);
  WriteFile(registryPath, bytes);
  StandinTestUseRegistryFile(registryPath.c_str());

  // A round of reads and writes; with a refused file every one answers ERROR_BADDB.
  std::vector<LONG> answers;
  HKEY key = nullptr;
  answers.push_back(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Velmora", 0, KEY_ALL_ACCESS, &key));
  if (key) answers.push_back(RegCloseKey(key));
  key = nullptr;
  answers.push_back(RegCreateKeyA(HKEY_CLASSES_ROOT, "Velmora\\Fuzz", &key));
  char name[300];
  DWORD nameSize = sizeof(name);
  answers.push_back(
      RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  if (key) {
    const BYTE data[] = {'f', 'u', 'z', 'z', 0};
    answers.push_back(RegSetValueExA(key, "Value", 0, REG_SZ, data, sizeof(data)));
    BYTE back[16];
    DWORD size = sizeof(back);
    answers.push_back(RegQueryValueExA(key, "Value", nullptr, nullptr, back, &size));
    nameSize = sizeof(name);
    size = sizeof(back);
    answers.push_back(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, back, &size));
    answers.push_back(RegDeleteValueA(key, "Value"));
    answers.push_back(RegCloseKey(key));
    answers.push_back(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Velmora\\Fuzz"));
  }
  answers.push_back(RegSetValueA(HKEY_CURRENT_USER, "Velmora", REG_SZ, "fuzz", 0));
  // Closes the file, so what the stand-in wrote is all there.
  StandinTestUseRegistryFile(registryPath.c_str());

  if (kind == FileKind::kUnreadable || kind == FileKind::kForeign) {
    for (LONG answer : answers) FUZZ_CHECK_EQ(answer, ERROR_BADDB);
    FUZZ_CHECK(ReadFile(registryPath) == bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make a folder for the fuzzed registry");
    std::exit(2);
  }
  folder = pattern;
  registryPath = folder + "/registry.db";
  copyPath = folder + "/judged.db";
  // Whatever happens, never the user's registry.
  setenv("VELMORA_REGISTRY", registryPath.c_str(), 1);
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NothingLeftAlive nothingLeft;
  FuzzReader in(data, size);
  if ((in.Take<std::uint8_t>() & 1) == kRegistryFileMode) {
    RunOnFile(in);
  } else {
    RunCalls(in);
  }
  return 0;
}
