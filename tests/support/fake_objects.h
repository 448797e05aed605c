// Small fakes of the neighbours: an object that only counts references, a reference clock, a
// graph with or without an event sink, and an allocator whose answers a test sets. Each
// records what it was asked.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"
#include "platform/result_codes.h"
#include "platform/sample_interfaces.h"
#include "tests/support/fake_unknown.h"

// Only IUnknown; for a media type's pUnk, an outer object's stand-in or a holder's object.
// With a journal, its AddRef and Release also write "<name> AddRef <count>" and
// "<name> Release <count>" there, so that a test sees the order of calls on several objects.
// As an aggregating outer object it keeps the inner object's non-delegating IUnknown in
// `aggregated` (which it releases when it dies) and sends it every query for another interface.
class CountingUnknown final : public IUnknown, public FakeRefCount {
 public:
  CountingUnknown() = default;
  CountingUnknown(std::string name, std::vector<std::string>* journal)
      : name(std::move(name)), journal(journal) {}

  ComPtr<IUnknown> aggregated;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

 private:
  std::string name;
  std::vector<std::string>* journal = nullptr;  // not owned
};

class FakeClock final : public IReferenceClock, public FakeRefCount {
 public:
  REFERENCE_TIME time = 0;
  HRESULT getTimeResult = S_OK;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* out) noexcept override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT,
                                       DWORD_PTR*) noexcept override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                           DWORD_PTR*) noexcept override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) noexcept override;
};

// A graph; with offersEventSink it also answers IMediaEventSink and records the events.
class FakeGraph final : public IFilterGraph, public IMediaEventSink, public FakeRefCount {
 public:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  bool offersEventSink = true;
  HRESULT notifyResult = S_OK;
  std::vector<Event> events;
  // Runs, when set, after an event is recorded, on the thread that posted it.
  std::function<void(const Event&)> onEvent;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) noexcept override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) noexcept override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) noexcept override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) noexcept override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() noexcept override;
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) noexcept override;
};

// An allocator whose results a test sets. SetProperties grants what was asked unless
// `granted` is set to override it.
class FakeAllocator final : public IMemAllocator, public FakeRefCount {
 public:
  HRESULT setPropertiesResult = S_OK;
  bool overrideGranted = false;
  ALLOCATOR_PROPERTIES granted{};
  HRESULT getPropertiesResult = S_OK;
  ALLOCATOR_PROPERTIES properties{};  // what GetProperties reports; SetProperties updates it
  HRESULT commitResult = S_OK;
  HRESULT decommitResult = S_OK;
  // Runs, when set, in each Decommit after it is recorded, on the caller's thread.
  std::function<void()> onDecommit;
  std::vector<std::string> calls;
  std::vector<ALLOCATOR_PROPERTIES> requests;  // every SetProperties request
  // When set, GetBuffer hands it out with a reference of its own and S_OK; otherwise it answers
  // VFW_E_NOT_COMMITTED.
  IMediaSample* sampleToHand = nullptr;  // not counted
  // The arguments of the last GetBuffer.
  REFERENCE_TIME* bufferStart = reinterpret_cast<REFERENCE_TIME*>(1);
  REFERENCE_TIME* bufferStop = reinterpret_cast<REFERENCE_TIME*>(1);
  DWORD bufferFlags = 0xFFFFFFFF;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) noexcept override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) noexcept override;
  HRESULT STDMETHODCALLTYPE Commit() noexcept override;
  HRESULT STDMETHODCALLTYPE Decommit() noexcept override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD) noexcept override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) noexcept override;
};
