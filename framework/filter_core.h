// FilterCore: the base of every filter of the framework.
//
// It implements IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup, and keeps what
// every filter has: its run state, reference clock and start time, class identifier, graph
// membership and the version of its pin set. It drives the pins through the stopped, paused
// and running states, hands out pin enumerators and posts events to the graph.
//
// What a derived filter must supply:
// - PinCount and PinAt: a pin for every index below PinCount (null only when the pins cannot
//   be created; the pause step and Run then fail with E_OUTOFMEMORY).
// - FilterSetup: the filter's registration data, or null.
// - IMediaFilter::Stop, IMediaFilter::Pause (which calls FilterCore::Pause, the pause step, for
//   the state change and the pin activation) and IBaseFilter::FindPin.
// - The filter lock given at construction: a re-entrant CritSection that outlives the core and
//   is shared with the filter's pins. Run holds it while it calls the derived Pause.
//
// Locks: the filter lock is held for the whole of SetSyncSource, GetSyncSource, the pause step,
// Run and JoinFilterGraph, so a pin's Activate and OnRun always run under it. GetState,
// GetClassID, QueryFilterInfo, EnumPins, QueryVendorInfo, CurrentStreamTime, PinVersion and
// PostGraphEvent take no lock and read single fields (state, clock, startTime, graph and
// eventSink are atomic; the name that QueryFilterInfo reads is guarded by the lock, which it
// does without, as its comment says).
#pragma once

#include <atomic>

#include "framework/critical_section.h"
#include "framework/filter_setup.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"

class PinCore;

class FilterCore : public InnerUnknown,
                   public InterfacePart<FilterCore, IBaseFilter>,
                   public InterfacePart<FilterCore, IAMovieSetup> {
 public:
  FilterCore(const char* objectName, IUnknown* outer, CritSection* lock,
             REFCLSID classId) noexcept;
  ~FilterCore() override;

  // IID_IBaseFilter, IID_IMediaFilter and IID_IPersist give the IBaseFilter part,
  // IID_IAMovieSetup the IAMovieSetup part.
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;

  // The clock's time minus the start time; VFW_E_NO_CLOCK without a clock. Takes no lock; the
  // clock it reads is kept alive by the graph (see `clock`).
  virtual HRESULT CurrentStreamTime(REFERENCE_TIME* time) noexcept;
  // The version of the pin set, which pin enumerators compare; it stays 1.
  virtual LONG PinVersion() noexcept;
  virtual LONG PinCount() noexcept = 0;
  // No reference is added to the pin.
  virtual PinCore* PinAt(LONG index) noexcept = 0;
  virtual const FilterSetupData* FilterSetup() noexcept = 0;

  // Posts an event to the graph's event sink; E_NOTIMPL when the filter has none. For
  // EC_COMPLETE the second parameter becomes this filter's IBaseFilter (no reference added).
  HRESULT PostGraphEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) noexcept;

  IBaseFilter* BaseFilter() noexcept { return this; }
  FILTER_STATE State() const noexcept { return state.load(); }

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classIdOut) noexcept override;
  // IMediaFilter. Pause is the pause step: from State_Stopped it activates every connected
  // pin, then sets State_Paused.
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) noexcept override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* stateOut) noexcept override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* newClock) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clockOut) noexcept override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** enumOut) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) noexcept override
      NO_THREAD_SAFETY_ANALYSIS;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* newGraph,
                                            LPCWSTR newName) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) noexcept override;
  // IAMovieSetup: S_FALSE, touching nothing, for a filter without registration data; with
  // data, the filter enters or leaves the old filter mapper (UpdateFilterWithOldMapper) and
  // the result, failure or success, is returned.
  HRESULT STDMETHODCALLTYPE Register() noexcept override;
  HRESULT STDMETHODCALLTYPE Unregister() noexcept override;

 protected:
  // Atomic: written under the filter lock, read without it by GetState and the pins.
  std::atomic<FILTER_STATE> state{State_Stopped};

 private:
  // Calls `step` on every connected pin in index order and stops at the first failure.
  template <class Step>
  HRESULT ForEachConnectedPin_Locked(Step step) noexcept REQUIRES(lock);

  // Counted: SetSyncSource takes the new clock's reference and gives back the old one, under
  // the filter lock; destruction gives back the last. Atomic, because CurrentStreamTime reads
  // it without the lock. That reference does not keep the clock alive through a
  // CurrentStreamTime that races with SetSyncSource: the graph does, which holds its own
  // reference on the clock it gives its filters and changes it only while they are stopped.
  std::atomic<IReferenceClock*> clock{nullptr};
  // Written by Run under the filter lock; atomic because CurrentStreamTime reads it without
  // the lock, and a plain 64-bit read could tear on i386.
  std::atomic<REFERENCE_TIME> startTime{0};
  static_assert(std::atomic<REFERENCE_TIME>::is_always_lock_free);
  const CLSID classId;
  CritSection* const lock;        // the filter lock, owned by the derived filter
  WCHAR* name GUARDED_BY(lock) PT_GUARDED_BY(lock) = nullptr;  // task memory
  // Not counted: the graph owns the filter. Atomic: set under the filter lock, read without it
  // by QueryFilterInfo.
  std::atomic<IFilterGraph*> graph{nullptr};
  // Not counted, for the same reason. Atomic: set under the filter lock, read without it by
  // PostGraphEvent, which the input pin calls on the streaming thread.
  std::atomic<IMediaEventSink*> eventSink{nullptr};
  const LONG pinVersion = 1;
};
