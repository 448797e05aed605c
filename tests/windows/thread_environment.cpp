#include "tests/windows/thread_environment.h"

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

namespace thread_environment {
namespace {

constexpr std::size_t kWord = sizeof(void*);
// Offsets in the platform's block, in bytes (i386 / x86-64).
constexpr std::size_t kExceptionList = 0;
constexpr std::size_t kStackBase = 1 * kWord;
constexpr std::size_t kStackLimit = 2 * kWord;
constexpr std::size_t kSelf = 6 * kWord;                       // 0x18 / 0x30
constexpr std::size_t kProcessId = 8 * kWord;                  // 0x20 / 0x40
constexpr std::size_t kThreadId = 9 * kWord;                   // 0x24 / 0x48
constexpr std::size_t kThreadLocalStoragePointer = 11 * kWord;  // 0x2C / 0x58
constexpr std::size_t kProcessEnvironmentBlock = 12 * kWord;    // 0x30 / 0x60
constexpr std::size_t kTlsSlotsOffset = kWord == 4 ? 0xE10 : 0x1480;
constexpr std::size_t kBlockSize = 0x2000;  // the platform's block ends before this
static_assert(kTlsSlotsOffset + kTlsSlots * kWord <= kBlockSize);

template <class T>
void Put(Block* block, std::size_t offset, T value) {
  std::memcpy(reinterpret_cast<char*>(block) + offset, &value, sizeof(value));
}
template <class T>
T Get(Block* block, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<char*>(block) + offset, sizeof(value));
  return value;
}

// The process environment block that each thread's block points to; the images' code finds
// only zeros there (no debugger, no process parameters).
alignas(16) char processBlock[0x1000];

thread_local Block* current = nullptr;

std::vector<Block*>& Blocks() {
  static std::vector<Block*> blocks;  // guarded by the loader lock
  return blocks;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "thread environment: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

#if defined(__i386__)
// The GDT's thread-local entry that holds each thread's block; chosen by the first thread,
// then the same number in every thread (each thread has its own copy of these entries).
int gdtEntry = -1;  // guarded by the loader lock

void PointSegmentAt(Block* block) {
  user_desc descriptor{};
  descriptor.entry_number = static_cast<unsigned>(gdtEntry);
  descriptor.base_addr = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block));
  descriptor.limit = kBlockSize - 1;
  descriptor.seg_32bit = 1;
  descriptor.useable = 1;
  if (syscall(SYS_set_thread_area, &descriptor) != 0) Fail("set_thread_area");
  gdtEntry = static_cast<int>(descriptor.entry_number);
  const unsigned short selector = static_cast<unsigned short>((gdtEntry << 3) | 3);
  asm volatile("movw %0, %%fs" : : "r"(selector) : "memory");
}

void ClearSegment() {
  asm volatile("movw %0, %%fs" : : "r"(static_cast<unsigned short>(0)) : "memory");
  user_desc empty{};
  empty.entry_number = static_cast<unsigned>(gdtEntry);
  empty.read_exec_only = 1;
  empty.seg_not_present = 1;
  if (syscall(SYS_set_thread_area, &empty) != 0) Fail("set_thread_area (clear)");
}
#elif defined(__x86_64__)
void PointSegmentAt(Block* block) {
  if (syscall(SYS_arch_prctl, ARCH_SET_GS, reinterpret_cast<unsigned long>(block)) != 0) {
    Fail("arch_prctl(ARCH_SET_GS)");
  }
}

void ClearSegment() {
  if (syscall(SYS_arch_prctl, ARCH_SET_GS, 0ul) != 0) Fail("arch_prctl(ARCH_SET_GS, 0)");
}
#else
#error "the platform's thread environment is set up for i386 and x86-64 only"
#endif

}  // namespace

struct Block {
  char bytes[kBlockSize];
};

bool Enter() {
  if (current) return false;
  void* memory = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
  if (memory == MAP_FAILED) Fail("mmap");
  auto* block = static_cast<Block*>(memory);
  auto* images = static_cast<void**>(std::calloc(kImageTlsEntries, sizeof(void*)));
  if (!images) Fail("calloc");

  pthread_attr_t attributes;
  void* stackLow = nullptr;
  std::size_t stackSize = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &stackLow, &stackSize);
    pthread_attr_destroy(&attributes);
  }
  // No structured exception handler is registered (i386's chain ends at once).
  Put<std::uintptr_t>(block, kExceptionList, kWord == 4 ? 0xFFFFFFFFu : 0);
  Put(block, kStackBase, static_cast<char*>(stackLow) + stackSize);
  Put(block, kStackLimit, stackLow);
  Put(block, kSelf, block);
  Put<std::uintptr_t>(block, kProcessId, static_cast<std::uintptr_t>(getpid()));
  Put<std::uintptr_t>(block, kThreadId, static_cast<std::uintptr_t>(gettid()));
  Put(block, kThreadLocalStoragePointer, images);
  Put<void*>(block, kProcessEnvironmentBlock, processBlock);

  PointSegmentAt(block);
  current = block;
  Blocks().push_back(block);
  return true;
}

void Leave() {
  Block* block = current;
  if (!block) return;
  ClearSegment();
  current = nullptr;
  auto& blocks = Blocks();
  blocks.erase(std::find(blocks.begin(), blocks.end(), block));
  std::free(ImageTlsArray(block));
  munmap(block, kBlockSize);
}

Block* Current() { return current; }

const std::vector<Block*>& All_Locked() { return Blocks(); }

void** TlsSlots(Block* block) {
  return reinterpret_cast<void**>(block->bytes + kTlsSlotsOffset);
}

void** ImageTlsArray(Block* block) { return Get<void**>(block, kThreadLocalStoragePointer); }

}  // namespace thread_environment
