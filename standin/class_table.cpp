// The stand-in's own classes (see class_table.h).
#include "standin/class_table.h"

#include "platform/guids.h"
#include "standin/filter_mapper.h"
#include "standin/filter_mapper2.h"
#include "standin/memory_allocator.h"
#include "standin/seeking_pass_thru.h"
#include "standin/system_clock.h"

namespace standin {
namespace {

constexpr StandinClass kClasses[] = {
    {&CLSID_MemoryAllocator, &MemoryAllocator::Create},
    // Seeking and timing.
    {&CLSID_SeekingPassThru, &SeekingPassThru::Create},
    {&CLSID_SystemClock, &SystemClock::Create},
    // The filter mappers, both generations.
    {&CLSID_FilterMapper2, &FilterMapper2::Create},
    {&CLSID_FilterMapper, &FilterMapper::Create},
};

}  // namespace

const StandinClass* FindStandinClass(REFCLSID clsid) noexcept {
  for (const StandinClass& row : kClasses) {
    if (*row.clsid == clsid) return &row;
  }
  return nullptr;
}

}  // namespace standin
