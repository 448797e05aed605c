#include "framework/filter_core.h"

#include <new>

#include "framework/filter_registration.h"
#include "framework/pin_core.h"
#include "framework/pin_enumerator.h"
#include "framework/wide_string.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"

FilterCore::FilterCore(const char* objectName, IUnknown* outer, CritSection* lock,
                       REFCLSID classId) noexcept
    : InnerUnknown(objectName, outer), classId(classId), lock(lock) {}

FilterCore::~FilterCore() {
  CoTaskMemFree(name);
  if (IReferenceClock* held = clock.exchange(nullptr)) held->Release();
}

HRESULT FilterCore::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (IUnknown* part = FindOffered({{&IID_IBaseFilter, BaseFilter()},
                                    {&IID_IMediaFilter, BaseFilter()},
                                    {&IID_IPersist, BaseFilter()},
                                    {&IID_IAMovieSetup, static_cast<IAMovieSetup*>(this)}},
                                   iid)) {
    return HandOutInterface(part, out);
  }
  return InnerUnknown::InnerQueryInterface(iid, out);
}

HRESULT FilterCore::CurrentStreamTime(REFERENCE_TIME* time) noexcept {
  // No lock, on purpose: the graph keeps the clock alive (see `clock`).
  IReferenceClock* current = clock.load();
  if (!current) return VFW_E_NO_CLOCK;
  HRESULT hr = current->GetTime(time);
  if (FAILED(hr)) return hr;
  *time -= startTime.load(std::memory_order_relaxed);
  return S_OK;
}

LONG FilterCore::PinVersion() noexcept { return pinVersion; }

HRESULT FilterCore::PostGraphEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) noexcept {
  IMediaEventSink* sink = eventSink.load();
  if (!sink) return E_NOTIMPL;
  if (eventCode == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(BaseFilter());
  return sink->Notify(eventCode, param1, param2);
}

template <class Step>
HRESULT FilterCore::ForEachConnectedPin_Locked(Step step) noexcept {
  const LONG count = PinCount();
  for (LONG index = 0; index < count; ++index) {
    PinCore* pin = PinAt(index);
    // A missing pin means the pins could not be made; nothing is called through it.
    if (!pin) return E_OUTOFMEMORY;
    if (!pin->IsConnected()) continue;
    HRESULT hr = step(pin);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT FilterCore::GetClassID(CLSID* classIdOut) noexcept {
  if (!classIdOut) return E_POINTER;
  *classIdOut = classId;
  return S_OK;
}

HRESULT FilterCore::Pause() noexcept {
  ScopedLock hold(lock);
  if (state == State_Stopped) {
    // Pins activated before a failing one stay active: the caller stops the filter.
    HRESULT hr = ForEachConnectedPin_Locked([](PinCore* pin) { return pin->Activate(); });
    if (FAILED(hr)) return hr;
  }
  state = State_Paused;
  return S_OK;
}

HRESULT FilterCore::Run(REFERENCE_TIME start) noexcept {
  ScopedLock hold(lock);
  startTime.store(start, std::memory_order_relaxed);
  if (state == State_Stopped) {
    HRESULT hr = BaseFilter()->Pause();
    if (FAILED(hr)) return hr;
  }
  if (state != State_Running) {
    HRESULT hr =
        ForEachConnectedPin_Locked([start](PinCore* pin) { return pin->OnRun(start); });
    if (FAILED(hr)) return hr;
  }
  state = State_Running;
  return S_OK;
}

HRESULT FilterCore::GetState(DWORD, FILTER_STATE* stateOut) noexcept {
  if (!stateOut) return E_POINTER;
  *stateOut = state;
  return S_OK;
}

HRESULT FilterCore::SetSyncSource(IReferenceClock* newClock) noexcept {
  ScopedLock hold(lock);
  // The new reference is taken and installed before the old one goes, so that setting the
  // clock already held never lets it go.
  if (newClock) newClock->AddRef();
  if (IReferenceClock* old = clock.exchange(newClock)) old->Release();
  return S_OK;
}

HRESULT FilterCore::GetSyncSource(IReferenceClock** clockOut) noexcept {
  if (!clockOut) return E_POINTER;
  ScopedLock hold(lock);
  IReferenceClock* current = clock.load();
  if (current) current->AddRef();
  *clockOut = current;
  return S_OK;
}

HRESULT FilterCore::EnumPins(IEnumPins** enumOut) noexcept {
  if (!enumOut) return E_POINTER;
  *enumOut = new (std::nothrow) PinEnumerator(this, nullptr);
  return *enumOut ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterCore::QueryFilterInfo(FILTER_INFO* info) noexcept {
  if (!info) return E_POINTER;
  // No lock, on purpose: a concurrent JoinFilterGraph could free the name; nothing does that.
  CopyWideStringBounded(info->achName, name ? name : u"", MAX_FILTER_NAME);
  // The one graph read is the one handed out with its reference.
  IFilterGraph* const current = graph.load();
  if (current) current->AddRef();
  info->pGraph = current;
  return S_OK;
}

HRESULT FilterCore::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) noexcept {
  ScopedLock hold(lock);
  graph.store(newGraph);
  eventSink.store(nullptr);
  ComPtr<IMediaEventSink> sink;
  // Held without a reference: the graph owns the filter, not the reverse.
  if (newGraph && SUCCEEDED(QueryInto(newGraph, IID_IMediaEventSink, sink))) {
    eventSink.store(sink.get());
  }
  CoTaskMemFree(name);
  name = nullptr;
  // A failed copy leaves the filter without a name; it is not reported.
  if (newName) CopyWideStringToTaskMem(newName, &name);
  return S_OK;
}

HRESULT FilterCore::QueryVendorInfo(LPWSTR*) noexcept { return E_NOTIMPL; }

HRESULT FilterCore::Register() noexcept {
  const FilterSetupData* setup = FilterSetup();
  if (!setup) return S_FALSE;
  // What went wrong is reported: a caller told S_OK would take the filter for registered.
  return UpdateFilterWithOldMapper(setup, TRUE);
}

HRESULT FilterCore::Unregister() noexcept {
  const FilterSetupData* setup = FilterSetup();
  if (!setup) return S_FALSE;
  return UpdateFilterWithOldMapper(setup, FALSE);
}
