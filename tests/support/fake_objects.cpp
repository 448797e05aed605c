#include "tests/support/fake_objects.h"

#include "platform/guids.h"

namespace {

// Hands out `self` for any of `iids` with a reference, as a fake's lookup.
template <class Self>
HRESULT AnswerFor(Self* self, IUnknown* part, REFIID iid, std::initializer_list<IID> iids,
                  void** out) {
  if (!out) return E_POINTER;
  // Each listed identifier yields the same pointer, so a caller may list only interfaces that
  // `part` itself can serve.
  for (const IID& candidate : iids) {
    if (IsEqualGUID(candidate, iid)) {
      *out = part;
      // AddRefImpl bypasses the virtual AddRef, so a reference gained by a query leaves no line in
      // a CountingUnknown's journal.
      self->AddRefImpl();
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

HRESULT CountingUnknown::QueryInterface(REFIID iid, void** out) noexcept {
  // IUnknown stays with the outer object, which keeps its identity stable. A null `out` falls
  // through to AnswerFor and gets E_POINTER.
  if (aggregated && out && !IsEqualGUID(iid, IID_IUnknown))
    return aggregated->QueryInterface(iid, out);
  return AnswerFor(this, this, iid, {IID_IUnknown}, out);
}

ULONG CountingUnknown::AddRef() noexcept {
  const ULONG count = AddRefImpl();
  if (journal) journal->push_back(name + " AddRef " + std::to_string(count));
  return count;
}

ULONG CountingUnknown::Release() noexcept {
  const ULONG count = ReleaseImpl();
  // The name and journal are read after the count has dropped, so the object must still exist here
  // even at zero.
  if (journal) journal->push_back(name + " Release " + std::to_string(count));
  return count;
}

HRESULT FakeClock::QueryInterface(REFIID iid, void** out) noexcept {
  return AnswerFor(this, this, iid, {IID_IUnknown, IID_IReferenceClock}, out);
}

HRESULT FakeClock::GetTime(REFERENCE_TIME* out) noexcept {
  // On a failure result the caller's variable stays untouched.
  if (SUCCEEDED(getTimeResult)) *out = time;
  return getTimeResult;
}

HRESULT FakeClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) noexcept {
  return E_NOTIMPL;
}

HRESULT FakeClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                  DWORD_PTR*) noexcept {
  return E_NOTIMPL;
}

HRESULT FakeClock::Unadvise(DWORD_PTR) noexcept { return E_NOTIMPL; }

HRESULT FakeGraph::QueryInterface(REFIID iid, void** out) noexcept {
  // The event sink is a separate base with its own address, so it cannot share AnswerFor's single
  // pointer. When not offered, the query ends there with E_NOINTERFACE.
  if (offersEventSink && out && IsEqualGUID(iid, IID_IMediaEventSink)) {
    *out = static_cast<IMediaEventSink*>(this);
    AddRefImpl();
    return S_OK;
  }
  return AnswerFor(this, static_cast<IFilterGraph*>(this), iid, {IID_IUnknown, IID_IFilterGraph},
                   out);
}

HRESULT FakeGraph::AddFilter(IBaseFilter*, LPCWSTR) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::RemoveFilter(IBaseFilter*) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::EnumFilters(IEnumFilters**) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::FindFilterByName(LPCWSTR, IBaseFilter**) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::Reconnect(IPin*) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::Disconnect(IPin*) noexcept { return E_NOTIMPL; }
HRESULT FakeGraph::SetDefaultSyncSource() noexcept { return E_NOTIMPL; }

HRESULT FakeGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) noexcept {
  events.push_back({code, param1, param2});
  // The callback's reference points into `events`, so it holds only until that vector grows again.
  if (onEvent) onEvent(events.back());
  return notifyResult;
}

HRESULT FakeAllocator::QueryInterface(REFIID iid, void** out) noexcept {
  return AnswerFor(this, this, iid, {IID_IUnknown, IID_IMemAllocator}, out);
}

HRESULT FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                     ALLOCATOR_PROPERTIES* actual) noexcept {
  calls.push_back("SetProperties");
  // Recorded before the result is checked, so a refused request is kept too, while `properties`
  // and `*actual` stay as they were.
  requests.push_back(*request);
  if (FAILED(setPropertiesResult)) return setPropertiesResult;
  // With overrideGranted and a granted cBuffers of 2, a request for 4 reports 2 here and in later
  // GetProperties calls.
  properties = overrideGranted ? granted : *request;
  *actual = properties;
  return setPropertiesResult;
}

HRESULT FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) noexcept {
  calls.push_back("GetProperties");
  if (SUCCEEDED(getPropertiesResult)) *props = properties;
  return getPropertiesResult;
}

HRESULT FakeAllocator::Commit() noexcept {
  calls.push_back("Commit");
  return commitResult;
}

HRESULT FakeAllocator::Decommit() noexcept {
  calls.push_back("Decommit");
  if (onDecommit) onDecommit();
  return decommitResult;
}

HRESULT FakeAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                 DWORD flags) noexcept {
  calls.push_back("GetBuffer");
  // The pointers are kept, not the times behind them, so a test can tell a null argument from the
  // initial value 1.
  bufferStart = start;
  bufferStop = stop;
  bufferFlags = flags;
  if (out) *out = nullptr;
  if (!sampleToHand || !out) return VFW_E_NOT_COMMITTED;
  // This reference belongs to the caller; the fake holds none of its own.
  sampleToHand->AddRef();
  *out = sampleToHand;
  return S_OK;
}

HRESULT FakeAllocator::ReleaseBuffer(IMediaSample*) noexcept { return E_NOTIMPL; }
