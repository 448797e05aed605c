/*
 * Gives the registry tests their fixtures: temporary folders, whole files as bytes, text dumps of
 * key trees, and child processes that work on a registry file. A dump opens the top key, then
 * walks values and subkeys depth first, with a KeyHolder closing each handle as its level ends.
 * RegistryHolder talks to its child over two pipes: a line read from one says the file is held,
 * and closing the other ends the hold. The void helpers stop at a failed ASSERT, but that returns
 * only from the helper, so a caller that depends on one has to check for it.
 */
#include "tests/standin/registry_helpers.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/com_runtime.h"
#include "platform/result_codes.h"
#include "standin/test_control.h"

extern char** environ;

TemporaryFolder::TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string. An
  // empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-test-XXXXXX";
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // FTW_DEPTH visits a folder after its contents, because remove() refuses a folder that is not
  // empty. FTW_PHYS makes a symbolic link go itself, instead of being followed out of the folder.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string FolderListing(const std::string& folder) {
  // nftw passes no caller data to its callback, so the result and prefix length reach it through
  // statics. Only one listing may run at a time.
  static std::vector<std::string>* names = nullptr;
  static std::size_t prefix = 0;
  std::vector<std::string> found;
  names = &found;
  // Counts the separator too: for "/tmp/a" it is 7, so "/tmp/a/b" becomes "b", and the folder
  // itself, 6 characters long, is skipped.
  prefix = folder.size() + 1;
  nftw(
      folder.c_str(),
      [](const char* path, const struct stat*, int kind, FTW*) {
        const std::string name(path);
        if (name.size() >= prefix) {
          names->push_back(name.substr(prefix) + (kind == FTW_D ? "/" : ""));
        }
        return 0;
      },
      16, FTW_PHYS);
  names = nullptr;
  // nftw promises no order among siblings, so two listings compare equal only once sorted.
  std::sort(found.begin(), found.end());
  std::string listing;
  for (const std::string& name : found) listing += name + "\n";
  return listing;
}

// The handle is forgotten even when closing it fails, so a second reset does nothing.
void KeyHolder::reset() {
  if (key_) {
    EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
  }
  key_ = nullptr;
}

namespace {

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      return "REG_?";
  }
}

// Takes one terminator off a string and shows it as \0 after the closing quote. A REG_DWORD that
// is not 4 bytes long falls through to the hex form, so odd data is still visible.
std::string ShowData(DWORD type, const std::vector<BYTE>& data) {
  std::ostringstream out;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string text(data.begin(), data.end());
    const bool terminated = !text.empty() && text.back() == '\0';
    if (terminated) text.pop_back();
    out << '"' << text << '"' << (terminated ? "\\0" : "");
  } else if (type == REG_DWORD && data.size() == 4) {
    DWORD value = 0;
    std::memcpy(&value, data.data(), 4);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(value));
    out << hex;
  } else {
    for (BYTE b : data) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%02X", b);
      out << hex;
    }
  }
  return out.str();
}

// Values come before subkeys, and each subkey is finished before its next sibling starts. A failed
// ASSERT leaves only the current level.
void DumpKey(HKEY key, const std::string& relative, std::ostringstream& out) {
  out << relative << "\n";
  for (DWORD index = 0;; ++index) {
    char name[512];
    DWORD nameSize = sizeof(name);
    DWORD type = 0;
    DWORD dataSize = 0;
    // Without a data buffer this call gives the size, which the second call below needs.
    LONG error = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    std::vector<BYTE> data(dataSize);
    // The first call replaced the capacity with the length of the name, so it has to be set again
    // or the name would no longer fit with its terminator.
    nameSize = sizeof(name);
    error = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
    ASSERT_EQ(error, ERROR_SUCCESS);
    out << "  " << (nameSize == 0 ? "(default)" : name) << " = " << TypeName(type) << " "
        << ShowData(type, data) << "\n";
  }
  for (DWORD index = 0;; ++index) {
    char name[512];
    DWORD nameSize = sizeof(name);
    LONG error = RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    KeyHolder child;
    ASSERT_EQ(RegOpenKeyExA(key, name, 0, KEY_READ, child.put()), ERROR_SUCCESS);
    // The top key's "." is dropped from the paths below it: "Parent", then "Parent\Child".
    DumpKey(child.get(), relative == "." ? name : relative + "\\" + name, out);
  }
}

}  // namespace

std::string DumpTree(HKEY root, const std::string& path) {
  KeyHolder key;
  const LONG error = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put());
  if (error == ERROR_FILE_NOT_FOUND) return "(missing)";
  EXPECT_EQ(error, ERROR_SUCCESS) << path;
  std::ostringstream out;
  DumpKey(key.get(), ".", out);
  return out.str();
}

std::string StringValue(HKEY root, const std::string& path, const char* name) {
  KeyHolder key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "";
  // A value longer than this buffer makes the query fail and so reads as "".
  char data[1024];
  DWORD size = sizeof(data);
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return "";
  }
  std::string text(data, size);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void RegisterServer(REFCLSID clsid, const std::string& modulePath) {
  OLECHAR wide[39];
  // The braced GUID text is 38 characters, and the count returned includes the terminator. All of
  // it is ASCII, so narrowing each character below loses nothing.
  ASSERT_EQ(StringFromGUID2(clsid, wide, 39), 39);
  const std::string path = "CLSID\\" + std::string(wide, wide + 38) + "\\InprocServer32";
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), key.put()), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExA(key.get(), "", 0, REG_SZ, reinterpret_cast<const BYTE*>(modulePath.c_str()),
                     static_cast<DWORD>(modulePath.size() + 1)),
      ERROR_SUCCESS);
}

void FillRegistry(const std::string& path, int keys) {
  StandinTestUseRegistryFile(path.c_str());
  const std::string filler(1000, 'f');
  for (int i = 0; i < keys; ++i) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, ("Velmora\\Key" + std::to_string(i)).c_str(),
                           REG_SZ, filler.c_str(), 0),
              ERROR_SUCCESS);
  }
  StandinTestUseRegistryFile(nullptr);
}

void WriteRegistryDamagedInTheMiddle(const std::string& path) {
  // Without this check a failed ASSERT inside FillRegistry would let the damage go on over an
  // incomplete file.
  ASSERT_NO_FATAL_FAILURE(FillRegistry(path, 150));
  // A missing log and an empty one both read as "". Pages still in a log would take precedence
  // over those in the file and could hide the damage.
  ASSERT_EQ(ReadFileBytes(path + "-wal"), "") << "the log was folded into the file at the end";
  std::string bytes = ReadFileBytes(path);
  const std::size_t pages = bytes.size() / 4096;
  ASSERT_GE(pages, 20u);
  // Overwrites exactly one aligned page and keeps the file's length. With 60 pages, i runs from
  // 122880 up to but not including 126976.
  for (std::size_t i = pages / 2 * 4096; i < (pages / 2 + 1) * 4096; ++i) bytes[i] = '\x5A';
  WriteFileBytes(path, bytes);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, int standardInput) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets a copy as descriptor 0; the caller's own descriptor stays open and remains the
  // caller's to close.
  if (standardInput >= 0) posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a usable path.
  started_ = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(started_) << arguments[0];
}

// Exit status 3 gives 3, and an end by signal 9 gives 137. The child is reaped here, so a second
// call finds nothing to wait for and returns -1.
int ChildProcess::Wait() {
  if (!started_) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RegistryHolder::RegistryHolder(const std::string& writer, const std::string& file, Hold hold) {
  int input[2], output[2];
  // Close-on-exec leaves the child only the two copies made by dup2. If it inherited the writing
  // end of its own standard input, it would never see that pipe close.
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<std::string> arguments{writer, "hold", file};
  if (hold == kExclusive) arguments.push_back("exclusive");
  if (hold == kOpen) arguments.push_back("open");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here too: with output[1] still open in this process, the read
  // below would wait forever on a child that ended without a word.
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  if (started) pid_ = pid;
  // "held\n" once the transaction is open; the end of the pipe if it could not be.
  std::string said;
  char block[16];
  ssize_t n = 0;
  // A pipe may deliver the line in pieces, so this reads on until a newline, the end or an error.
  while (started && said.find('\n') == std::string::npos &&
         (n = read(output[0], block, sizeof(block))) > 0) {
    said.append(block, static_cast<std::size_t>(n));
  }
  close(output[0]);
  holding_ = said == "held\n";
  EXPECT_TRUE(holding_) << "the holder of " << file << " did not hold it";
}

RegistryHolder::~RegistryHolder() { Release(); }

int RegistryHolder::Release() {
  // Closing comes before waiting, since the child ends only when its input does; the other order
  // would hang.
  if (input_ >= 0) close(input_);
  input_ = -1;
  holding_ = false;
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t ended = waitpid(pid_, &status, 0);
  // Makes a later Release, such as the destructor's, return -1 without waiting again.
  pid_ = -1;
  if (ended <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
