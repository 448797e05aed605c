// GetModuleFileNameA with the handle an ELF object's dladdr base gives, the platform's
// truncation of a short buffer, GetModuleFileNameW's wide text of the same path, and the
// per-thread last error.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "tests/standin/registry_helpers.h"

namespace {

// Yields an empty string when realpath fails, for instance because the path does not exist; PathOf
// expects a non-empty path, so a failed lookup cannot pass as a match.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// What a module's ELF constructor computes as its own handle.
HMODULE HandleOf(const void* address) {
  // Zeroed first, so a failed dladdr gives a null handle. Null names the executable to
  // GetModuleFileNameA, which is why the failure is also reported here.
  Dl_info info{};
  EXPECT_NE(dladdr(address, &info), 0);
  return static_cast<HMODULE>(info.dli_fbase);
}

// Builds the text from the returned length rather than up to the terminator, so a wrong length
// shows up in the callers' comparisons.
std::string PathOf(HMODULE module) {
  char path[PATH_MAX];
  SetLastError(0);
  const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  EXPECT_GT(length, 0u) << "error " << GetLastError();
  return std::string(path, length);
}

void* OpenModule(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

// Any address inside the loaded module would do; HandleOf turns it into the module's base.
const void* ExportOf(void* handle) { return dlsym(handle, "DllCanUnloadNow"); }

TEST(GetModuleFileNameA, GivesTheRealAbsolutePathOfAModuleByItsBase) {
  Dl_info standin{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&GetModuleFileNameA), &standin), 0);
  EXPECT_EQ(PathOf(HandleOf(reinterpret_cast<const void*>(&GetModuleFileNameA))),
            RealPath(standin.dli_fname))
      << "the stand-in itself";
  EXPECT_EQ(PathOf(nullptr), RealPath("/proc/self/exe")) << "null: the executable";
  EXPECT_EQ(PathOf(HandleOf(reinterpret_cast<const void*>(&RealPath))), RealPath("/proc/self/exe"))
      << "the executable by its base";

  TemporaryFolder folder;
  const std::string copy = folder / "copy.so";
  WriteFileBytes(copy, ReadFileBytes(VELMORA_TEST_MODULE));
  ASSERT_EQ(symlink(copy.c_str(), (folder / "link.so").c_str()), 0);
  void* linked = OpenModule(folder / "link.so");
  EXPECT_EQ(PathOf(HandleOf(ExportOf(linked))), RealPath(copy)) << "a link resolved";
  // Closed before the next load: while this copy stays loaded, dlopen would recognise the same
  // file and hand back the module already opened through the link.
  dlclose(linked);

  // Loaded by a relative name, asked after the working folder changed.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  void* relative = OpenModule("./copy.so");
  // From here "./copy.so" would resolve to "/copy.so", so a path worked out only when asked for
  // would be wrong.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(PathOf(HandleOf(ExportOf(relative))), RealPath(copy)) << "a relative name";
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(chdir(here), 0);
  dlclose(relative);
}

TEST(GetModuleFileNameA, AnAddressThatIsNoModulesBaseIsNotFound) {
  int onTheStack = 0;
  const auto* base =
      reinterpret_cast<const char*>(HandleOf(reinterpret_cast<const void*>(&GetModuleFileNameA)));
  // The second address lies inside a loaded module, 16 bytes past its base, so finding the module
  // that contains an address is not enough: the handle must be the base itself.
  for (const void* address :
       {static_cast<const void*>(&onTheStack), static_cast<const void*>(base + 16)}) {
    char path[64] = "unchanged";
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(const_cast<void*>(address)), path,
                                 sizeof(path)),
              0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_STREQ(path, "unchanged");
  }
}

TEST(GetModuleFileNameA, CutsAShortBufferAsThePlatformDoes) {
  const HMODULE standin = HandleOf(reinterpret_cast<const void*>(&GetModuleFileNameA));
  const std::string full = PathOf(standin);
  const DWORD length = static_cast<DWORD>(full.size());
  struct Case {
    const char* what;
    DWORD size;
    DWORD returned;
    std::string written;
    DWORD lastError;  // 12345: left as it was
  };
  // For a path of 20 characters, size 21 returns 20 with the whole path; size 20 also returns 20
  // but writes 19 characters and a terminator. Only the last error tells the two apart.
  const Case kCases[] = {
      {"room for the path and terminator", length + 1, length, full, 12345},
      {"more room", length + 10, length, full, 12345},
      {"one short", length, length, full.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
      {"room for the terminator alone", 1, 1, "", ERROR_INSUFFICIENT_BUFFER},
      {"no room", 0, 0, "untouched", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The explicit 10 keeps the terminator after "untouched", so an unwritten buffer reads as that
    // word. The '#' filling exposes a missing terminator, and the total of length + 16 exceeds the
    // largest size passed, length + 10.
    std::string buffer = std::string("untouched\0", 10) + std::string(length + 6, '#');
    SetLastError(12345);
    EXPECT_EQ(GetModuleFileNameA(standin, buffer.data(), c.size), c.returned);
    EXPECT_EQ(std::string(buffer.c_str()), c.written);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
}

// The path GetModuleFileNameA gives, in UTF-16: a module in a folder whose name is UTF-8 (with
// a character outside the basic plane, two units) and in one whose name is not, which has no
// wide form; a short buffer is cut as GetModuleFileNameA cuts it.
TEST(GetModuleFileNameW, GivesThePathAsWideTextWhenItIsUtf8) {
  struct Case {
    const char* folder;
    std::u16string wideFolder;  // empty: no wide form
  };
  // The first name is 10 bytes but 7 UTF-16 units: the two-byte letter becomes one unit and the
  // four-byte character two.
  const Case kCases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", u"caf\u00E9 \U0001F3B5"},
      {"caf\xE9", u""},  // Latin-1, not UTF-8
  };
  TemporaryFolder folder;
  const std::string base = RealPath(folder.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(mkdir((folder / c.folder).c_str(), 0700), 0);
    const std::string copy = folder / c.folder + "/copy.so";
    WriteFileBytes(copy, ReadFileBytes(VELMORA_TEST_MODULE));
    void* opened = OpenModule(copy);
    const HMODULE module = HandleOf(ExportOf(opened));
    // The narrow path carries the folder's bytes unchanged even when they are not UTF-8, so the
    // failure expected below comes from the conversion alone.
    EXPECT_EQ(PathOf(module), base + "/" + c.folder + "/copy.so");

    WCHAR path[PATH_MAX];
    SetLastError(12345);
    const DWORD length = GetModuleFileNameW(module, path, PATH_MAX);
    if (c.wideFolder.empty()) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    } else {
      // Widening base one char at a time is right only while the temporary folder's path is ASCII.
      const std::u16string expected =
          std::u16string(base.begin(), base.end()) + u"/" + c.wideFolder + u"/copy.so";
      EXPECT_EQ(std::u16string(path, length), expected);
      EXPECT_EQ(path[length], 0);
      EXPECT_EQ(GetLastError(), 12345u);
      // Passing length leaves no room for the terminator, so the last character is dropped and the
      // text ends in "copy.s".
      EXPECT_EQ(GetModuleFileNameW(module, path, length), length);
      EXPECT_EQ(std::u16string(path), expected.substr(0, length - 1)) << "one short";
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
    dlclose(opened);
  }
}

TEST(LastError, BelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that the 0 expected below must have been read by the new thread, whose last
  // error starts clear.
  DWORD seenThere = 1;
  std::thread other([&] {
    seenThere = GetLastError();
    SetLastError(ERROR_BUSY);
  });
  // Joining first makes seenThere safe to read and ensures the other thread's ERROR_BUSY was set
  // before this thread's value is checked.
  other.join();
  EXPECT_EQ(seenThere, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DisableThreadLibraryCalls(nullptr), TRUE);
}

}  // namespace
