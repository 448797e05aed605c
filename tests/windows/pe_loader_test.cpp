// The test loader on the module's own DLL: what it refuses, and what the platform's loader does
// that it does too (sections with their protections, imports by name, TLS callbacks and the
// entry point in their order, a thread environment block for each thread, exports by name).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/result_codes.h"
#include "tests/windows/dll_imports.h"
#include "tests/windows/dll_under_test.h"
#include "tests/windows/pe_format.h"
#include "tests/windows/thread_environment.h"

namespace {

using FileBytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
FileBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The type T decides how many bytes are written, so callers name it wherever the argument would
// otherwise be a plain int. The copy goes through memcpy because an offset in the file need not be
// aligned for T. Nothing checks the range: offset + sizeof(T) must lie within the bytes.
template <class T>
void Poke(FileBytes* bytes, std::size_t offset, T value) {
  std::memcpy(bytes->data() + offset, &value, sizeof(value));
}

// The counterpart of Poke, with the same precondition: the whole T must lie within the bytes.
template <class T>
T Peek(const FileBytes& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// The offset of the PE signature, which the DOS header stores as a 32-bit value. It is read from
// the bytes on each call, so it holds for an image with any length of DOS stub.
std::size_t NtHeaders(const FileBytes& bytes) {
  return Peek<std::uint32_t>(bytes, pe::kDosNewHeaderOffset);
}
// The 4 skips the signature "PE" and its two zero bytes.
std::size_t FileHeaderAt(const FileBytes& bytes) { return NtHeaders(bytes) + 4; }
std::size_t OptionalHeaderAt(const FileBytes& bytes) {
  return FileHeaderAt(bytes) + sizeof(pe::FileHeader);
}

constexpr bool k32Bit = sizeof(void*) == 4;
// Both "other" constants are 16 bits wide like the header fields they replace, so Poke deduces a
// two-byte write from them.
constexpr std::uint16_t kOtherMachine = k32Bit ? pe::kMachineAmd64 : pe::kMachineI386;
constexpr std::uint16_t kOtherMagic = k32Bit ? pe::kOptionalMagic64 : pe::kOptionalMagic32;
constexpr const char* kThisMachine = k32Bit ? "i386" : "x86-64";
constexpr const char* kOtherMachineName = k32Bit ? "x86-64" : "i386";

struct DamageCase {
  const char* what;
  std::function<void(FileBytes*)> damage;
  std::string expectedError;  // part of the loader's message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DamageCase; without it a failing case would be reported as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedDll : public testing::TestWithParam<DamageCase> {};

// Each case reads the DLL afresh and damages only its copy in memory, so cases do not affect each
// other or the file on disk. The path given to LoadBytes merely names the image in messages.
TEST_P(DamagedDll, IsRefusedWithTheReason) {
  SKIP_WITHOUT_DLL();
  FileBytes bytes = ReadAll(DllUnderTestPath());
  GetParam().damage(&bytes);
  std::string error;
  EXPECT_EQ(PeImage::LoadBytes(std::move(bytes), "/damaged.dll", Placement::PreferredBase,
                               PlatformImports(), &error),
            nullptr);
  EXPECT_NE(error.find(GetParam().expectedError), std::string::npos) << error;
  // Position 0, and no leading slash: the message starts with the last component of the path, not
  // the path itself.
  EXPECT_EQ(error.find("damaged.dll: "), 0u) << error;  // the file's name first
}

// Each case spoils one thing and leaves the rest as built, so that the message can be tied to one
// check. The machine and the magic number are the first fields of their headers, hence no field
// offset is added for them. The machine case leaves the optional header alone and the word size
// case leaves the machine alone, which keeps the two refusals apart.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedDll,
    testing::Values(
        DamageCase{"no MZ signature", [](FileBytes* b) { (*b)[0] = 'X'; }, "no MZ signature"},
        DamageCase{"no PE signature",
                   [](FileBytes* b) { (*b)[NtHeaders(*b)] = 'X'; }, "no PE signature"},
        DamageCase{"the other machine",
                   [](FileBytes* b) { Poke(b, FileHeaderAt(*b), kOtherMachine); },
                   std::string("machine ") + kOtherMachineName + ", but this loader runs " +
                       kThisMachine + " images"},
        DamageCase{"a program, not a DLL",
                   [](FileBytes* b) {
                     // The flag is cleared by reading the field and writing it back, so the other
                     // characteristics stay as they were.
                     const std::size_t at = FileHeaderAt(*b) + offsetof(pe::FileHeader, Characteristics);
                     // The operands of & are promoted to int. Without the explicit type Poke would
                     // write four bytes and run over the start of the optional header, which
                     // follows this last field of the file header.
                     Poke<std::uint16_t>(b, at, Peek<std::uint16_t>(*b, at) & ~pe::kFileDll);
                   },
                   "not a DLL"},
        DamageCase{"the other word size's optional header",
                   [](FileBytes* b) { Poke(b, OptionalHeaderAt(*b), kOtherMagic); },
                   "does not go with machine"},
        DamageCase{"sections aligned to less than a page",
                   [](FileBytes* b) {
                     // SectionAlignment lies at the same offset in both forms of the header.
                     Poke<std::uint32_t>(b, OptionalHeaderAt(*b) + 32, 0x200);
                   },
                   "not a multiple of the page size"},
        DamageCase{"cut short after its headers", [](FileBytes* b) { b->resize(0x600); },
                   "data past the end of the file"}));

// Unlike the damaged copy with only its machine changed, this is a whole image whose headers agree
// with each other.
TEST(PeLoader, RefusesTheDllOfTheOtherWordSize) {
  SKIP_WITHOUT_DLL();
  const std::string other = OtherWordSizeDllPath();
  if (!std::ifstream(other)) GTEST_SKIP() << other << " is not built";
  std::string error;
  EXPECT_EQ(PeImage::Load(other, Placement::PreferredBase, PlatformImports(), &error), nullptr);
  EXPECT_NE(error.find(std::string("machine ") + kOtherMachineName), std::string::npos) << error;
}

TEST(PeLoader, NamesEveryImportItCannotProvide) {
  SKIP_WITHOUT_DLL();
  // Every other import still resolves, so these two alone make the load fail. They come from
  // different libraries, which shows that the loader goes on collecting after the first one it
  // misses.
  const ImportResolver withoutTwo = [](const std::string& library, const std::string& name) {
    return name == "RegSetValueExA" || name == "_initterm" ? nullptr
                                                           : PlatformImport(library, name);
  };
  std::string error;
  EXPECT_EQ(PeImage::Load(DllUnderTestPath(), Placement::PreferredBase, withoutTwo, &error),
            nullptr);
  EXPECT_NE(error.find("imports what this loader does not provide: "), std::string::npos)
      << error;
  EXPECT_NE(error.find("ADVAPI32.dll!RegSetValueExA"), std::string::npos) << error;
  EXPECT_NE(error.find("msvcrt.dll!_initterm"), std::string::npos) << error;
}

// The protection of the page at `address` as the kernel has it ("r-xp" and so on).
std::string PageProtection(std::uintptr_t address) {
  // The file is opened anew on each call, so the answer reflects the mappings at that moment.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char permissions[8] = {};
    // The end of a range is exclusive: in a line for 1000-2000, address 0x1000 matches and 0x2000
    // belongs to the next range. The width of 7 leaves room for the terminator in the 8-byte
    // buffer.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, permissions) == 3 &&
        address >= start && address < end) {
      return permissions;
    }
  }
  return "(unmapped)";
}

using PeLoaderOnDll = LoadedDll;

TEST_F(PeLoaderOnDll, MapsEachSectionWithTheProtectionItsHeaderAsksFor) {
  const std::uintptr_t base = dll->base();
  EXPECT_EQ(PageProtection(base), "r--p");  // the headers
  // The headers are copied from the mapped image, not from the file, so that Peek can work on
  // them. One page is copied; the section table must lie within it.
  FileBytes headers(reinterpret_cast<const std::uint8_t*>(base),
                    reinterpret_cast<const std::uint8_t*>(base) + 0x1000);
  const auto fileHeader = Peek<pe::FileHeader>(headers, FileHeaderAt(headers));
  // The section table starts right after the optional header, whose length varies with the word
  // size and is therefore taken from the file header.
  const std::size_t sections = OptionalHeaderAt(headers) + fileHeader.SizeOfOptionalHeader;
  const struct {
    const char* name;
    const char* protection;
  } kExpected[] = {
      {".text", "r-xp"},   // code
      {".rdata", "r--p"},  // constants
      {".data", "rw-p"},   // variables
      {".idata", "rw-p"},  // the import address table, which the loader filled
  };
  int found = 0;
  for (std::size_t i = 0; i < fileHeader.NumberOfSections; ++i) {
    const auto section = Peek<pe::SectionHeader>(headers, sections + i * sizeof(pe::SectionHeader));
    // A section name that fills its field has no terminator, so the length is bounded by the
    // field's size.
    const std::string name(section.Name, strnlen(section.Name, sizeof(section.Name)));
    for (const auto& expected : kExpected) {
      if (name != expected.name) continue;
      ++found;
      EXPECT_EQ(PageProtection(base + section.VirtualAddress), expected.protection) << name;
    }
  }
  // Sections not in the table are passed over above; this count makes the test fail when an
  // expected one is absent.
  EXPECT_EQ(found, static_cast<int>(std::size(kExpected)));
}

TEST_F(PeLoaderOnDll, ExportsTheFourFunctionsOfAnInProcessServerByName) {
  EXPECT_EQ(dll->ExportNames(), (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                          "DllRegisterServer",
                                                          "DllUnregisterServer"}));
  EXPECT_EQ(dll->Export("DllMain"), nullptr);
  EXPECT_EQ(dll->base(), dll->preferredBase());
}

// Each call the loader made, "tls-callback <n> <reason>" or "entry <reason>", with the
// callback's number left out.
std::vector<std::string> Kinds(const std::vector<std::string>& calls) {
  std::vector<std::string> kinds;
  for (const std::string& call : calls) {
    if (call.rfind("tls-callback ", 0) == 0) {
      // The prefix is 13 characters long, so the number starts at index 13. In "tls-callback 0
      // DLL_PROCESS_ATTACH" the next space is at 14 and the reason starts at 15; searching for the
      // space also copes with numbers of several digits.
      kinds.push_back("tls-callback " + call.substr(call.find(' ', 13) + 1));
    } else {
      kinds.push_back(call);
    }
  }
  return kinds;
}

TEST_F(PeLoaderOnDll, RunsTheTlsCallbacksAroundTheEntryPointAndTellsThemOfEachThread) {
  const std::vector<std::string> attach = dll->Calls();
  // At least one callback and the entry point. With no callbacks the checks on their order would
  // prove nothing.
  ASSERT_GE(attach.size(), 2u);
  const std::size_t callbacks = attach.size() - 1;  // the DLL's C runtime has its own
  // Calls returns the whole record since the load, so this list is extended at each stage below
  // and never started again.
  std::vector<std::string> expected(callbacks, "tls-callback DLL_PROCESS_ATTACH");
  expected.push_back("entry DLL_PROCESS_ATTACH");
  EXPECT_EQ(Kinds(attach), expected);
  // The DLL's entry point asked for no thread calls, for its own handle.
  EXPECT_TRUE(dll->threadCallsDisabled());

  // The attach calls are made when platformThread is constructed and the detach calls when it goes
  // out of scope. The join makes sure that both are recorded before the calls are compared.
  std::thread([&] {
    WindowsThread platformThread;
    EXPECT_EQ(canUnloadNow(), S_OK);
  }).join();
  // No "entry" lines are expected for the thread, since the entry point has turned its thread
  // calls off.
  expected.insert(expected.end(), callbacks, "tls-callback DLL_THREAD_ATTACH");
  expected.insert(expected.end(), callbacks, "tls-callback DLL_THREAD_DETACH");
  EXPECT_EQ(Kinds(dll->Calls()), expected);

  dll->Unload();
  // At detach the entry point comes before the callbacks, the reverse of the order at attach.
  expected.push_back("entry DLL_PROCESS_DETACH");
  expected.insert(expected.end(), callbacks, "tls-callback DLL_PROCESS_DETACH");
  EXPECT_EQ(Kinds(dll->Calls()), expected);
  canUnloadNow = nullptr;  // unloaded: nothing left for TearDown to ask
}

// The thread environment block as the DLL's code reads it: through the segment register.
void* SelfThroughSegment() {
  void* self = nullptr;
#if defined(__i386__)
  // The block holds its own address in its seventh word: 6 * 4 = 0x18 here, 6 * 8 = 0x30 on
  // x86-64. The asm has no inputs, so volatile is needed to keep the compiler from reusing an
  // earlier result.
  asm volatile("movl %%fs:0x18, %0" : "=r"(self));
#else
  asm volatile("movq %%gs:0x30, %0" : "=r"(self));
#endif
  return self;
}

// Counting in words lets one index serve both word sizes: word 1 is at byte 4 or 8, word 2 at byte
// 8 or 16. The calling thread must already have its block, as the segment is read without a check.
void* StackBound(std::size_t word) {
  void* const* block = static_cast<void* const*>(SelfThroughSegment());
  return block[word];
}

TEST_F(PeLoaderOnDll, EachThreadHasAnEnvironmentBlockOfItsOwnWithItsStackAndTlsSlots) {
  using TlsAllocFunction = DWORD(WINAPI*)();
  using TlsFreeFunction = BOOL(WINAPI*)(DWORD);
  using TlsSetValueFunction = BOOL(WINAPI*)(DWORD, LPVOID);
  using TlsGetValueFunction = LPVOID(WINAPI*)(DWORD);
  // The functions are taken from PlatformImport, the source the import tests resolve from, so the
  // slots are exercised through the same entry points an image would get.
  auto tlsAlloc = reinterpret_cast<TlsAllocFunction>(PlatformImport("kernel32.dll", "TlsAlloc"));
  auto tlsFree = reinterpret_cast<TlsFreeFunction>(PlatformImport("kernel32.dll", "TlsFree"));
  auto tlsSet = reinterpret_cast<TlsSetValueFunction>(PlatformImport("kernel32.dll", "TlsSetValue"));
  auto tlsGet = reinterpret_cast<TlsGetValueFunction>(PlatformImport("kernel32.dll", "TlsGetValue"));
  const DWORD slot = tlsAlloc();
  // This also catches a failed allocation, which the platform reports as 0xFFFFFFFF.
  ASSERT_LT(slot, static_cast<DWORD>(thread_environment::kTlsSlots));

  // The address of this local serves twice: as a point known to lie on this thread's stack and as
  // a slot value that no other thread would store.
  int here = 0;
  void* const mine = SelfThroughSegment();
  EXPECT_EQ(mine, thread_environment::Current());
  EXPECT_GT(StackBound(1), static_cast<void*>(&here));  // the stack's base, above
  EXPECT_LT(StackBound(2), static_cast<void*>(&here));  // and its limit, below
  ASSERT_TRUE(tlsSet(slot, &here));

  void* theirs = nullptr;
  std::thread([&] {
    WindowsThread platformThread;
    int there = 0;
    theirs = SelfThroughSegment();
    EXPECT_EQ(theirs, thread_environment::Current());
    EXPECT_GT(StackBound(1), static_cast<void*>(&there));
    EXPECT_LT(StackBound(2), static_cast<void*>(&there));
    EXPECT_EQ(tlsGet(slot), nullptr);  // a slot starts empty in every thread
    // A failed ASSERT returns from the lambda only; the test itself carries on after the join.
    ASSERT_TRUE(tlsSet(slot, &there));
    EXPECT_EQ(tlsGet(slot), &there);
  }).join();
  EXPECT_NE(theirs, nullptr);
  // Only the addresses are compared, since the other thread's block is gone by now. This thread's
  // block existed throughout, so the two could not share an address.
  EXPECT_NE(theirs, mine);
  // The other thread stored its own value under the same slot number; this one must be untouched.
  EXPECT_EQ(tlsGet(slot), &here);
  EXPECT_TRUE(tlsFree(slot));
  // Setting up and clearing the other thread's segment must not have moved this thread's.
  EXPECT_EQ(SelfThroughSegment(), mine);
}

}  // namespace
