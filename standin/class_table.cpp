// The stand-in's own classes (see class_table.h).
#include "standin/class_table.h"

#include "platform/guids.h"
#include "standin/memory_allocator.h"

namespace standin {
namespace {

constexpr StandinClass kClasses[] = {
    {&CLSID_MemoryAllocator, &MemoryAllocator::Create},
};

}  // namespace

const StandinClass* FindStandinClass(REFCLSID clsid) noexcept {
  for (const StandinClass& row : kClasses) {
    if (*row.clsid == clsid) return &row;
  }
  return nullptr;
}

}  // namespace standin
