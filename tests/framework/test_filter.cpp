/*
 * Scripts the test pin's type list and identifier, and gives the test filter its pin lookup and
 * state changes.
 */
#include "tests/framework/test_filter.h"

#include "framework/wide_string.h"
#include "platform/guids.h"

HRESULT TestPin::PreferredType(LONG position, MediaTypeValue* type) noexcept {
  answers.preferredAsked.push_back(position);
  // With two preferred types, positions 0 and 1 succeed; 2 and -1 get this success code and leave
  // type untouched.
  if (position < 0 || static_cast<std::size_t>(position) >= answers.preferred.size())
    return VFW_S_NO_MORE_ITEMS;
  MediaTypeValue filled;
  FillMediaType(&filled, answers.preferred[static_cast<std::size_t>(position)]);
  type->Assign(filled);
  return S_OK;
}

HRESULT TestPin::QueryId(LPWSTR* id) noexcept { return CopyWideStringToTaskMem(u"Test", id); }

TestFilter::TestFilter()
    : FilterCore("test filter", nullptr, &filterLock, MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")) {}

TestFilter::~TestFilter() = default;

PinCore* TestFilter::PinAt(LONG index) noexcept {
  // PinCount still includes this index, so a test can make count and lookup disagree.
  if (missingIndex && *missingIndex == index) return nullptr;
  if (index < 0 || index >= PinCount()) return nullptr;
  return pins[static_cast<std::size_t>(index)].get();
}

HRESULT TestFilter::Stop() noexcept {
  ScopedLock hold(&filterLock);
  state = State_Stopped;
  return S_OK;
}

HRESULT TestFilter::Pause() noexcept {
  // Recorded before the failure check, so a refused Pause counts too.
  calls.push_back("Pause");
  if (FAILED(pauseFailure)) return pauseFailure;
  return FilterCore::Pause();
}
