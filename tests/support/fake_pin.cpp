/*
 * Plays a neighbouring pin whose answers come from fields or callbacks that a test sets. Most
 * methods first add their name to `calls`, then let a callback, if set, decide in place of the
 * fixed result. Connection and allocator state changes only when the answer is a success, whereas
 * offered types and delivered samples are kept even when refused. Samples are copied on arrival,
 * so a test can inspect them after the originals have been reused. Type proposals are read through
 * a small enumerator that works directly on the pin's own list.
 */
#include "tests/support/fake_pin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/wide_string.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

// The proposals of a FakePin; it keeps the pin alive like any enumerator.
class FakeTypeList final : public IEnumMediaTypes {
 public:
  explicit FakeTypeList(FakePin* pin) : pin_(pin) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEnumMediaTypes)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ULONG now = --count_;
    if (now == 0) delete this;
    return now;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG requested, AM_MEDIA_TYPE** types,
                                 ULONG* fetched) noexcept override {
    // With three proposals, Next(2) gives two and S_OK, and a second Next(2) gives one and
    // S_FALSE. Running out of memory also ends the loop early, with S_FALSE and the records made
    // so far, which the caller must free.
    ULONG count = 0;
    while (count < requested && position_ < pin_->proposals.size()) {
      auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      if (!type) break;
      if (!FillMediaType(type, pin_->proposals[position_])) {
        CoTaskMemFree(type);
        break;
      }
      // The position moves only after a complete copy, so a proposal that failed to copy is tried
      // again by the next call.
      ++position_;
      types[count++] = type;
    }
    if (fetched) *fetched = count;
    return count == requested ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override {
    // The position may pass the end: with three proposals, Skip(3) is S_OK and Skip(4) is S_FALSE,
    // after which Next finds nothing until Reset.
    position_ += count;
    return position_ <= pin_->proposals.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() noexcept override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes**) noexcept override { return E_NOTIMPL; }

 private:
  // Private, so that the object can live only on the heap and end through Release.
  ~FakeTypeList() = default;
  FakePin* pin_;
  // Initialised from pin_, which must therefore stay declared before it.
  ComPtr<IPin> hold_{pin_};
  std::size_t position_ = 0;
  // Starts at one: the reference that EnumMediaTypes passes to its caller without an AddRef.
  ULONG count_ = 1;
};

}  // namespace

int FakePin::CallCount(const std::string& method) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), method));
}

HRESULT FakePin::QueryInterface(REFIID iid, void** out) noexcept {
  // Runs before anything is decided, so the callback can still change what this very query will
  // offer.
  if (onQueryInterface) onQueryInterface(iid);
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown is answered with the IPin base whatever the query, as COM identity requires one fixed
  // pointer. In the next branch the comma operator counts a query for IMemInputPin even when the
  // pin then declines it.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
  } else if (IsEqualGUID(iid, IID_IMemInputPin) && (++memInputPinQueries, offersMemInputPin)) {
    *out = static_cast<IMemInputPin*>(this);
  } else if (offersQualityControl && IsEqualGUID(iid, IID_IQualityControl)) {
    *out = static_cast<IQualityControl*>(this);
  } else if (seeking && IsEqualGUID(iid, IID_IMediaSeeking)) {
    // The reference goes to the seeking object, so this branch returns before the pin's own count
    // is raised below.
    seeking->AddRef();
    *out = seeking;
    return S_OK;
  } else {
    return E_NOINTERFACE;
  }
  AddRefImpl();
  return S_OK;
}

HRESULT FakePin::Connect(IPin*, const AM_MEDIA_TYPE*) noexcept {
  calls.push_back("Connect");
  return E_NOTIMPL;
}

HRESULT FakePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept {
  calls.push_back("ReceiveConnection");
  // Stored before the verdict, so a test can see a type that was refused.
  receivedType.Assign(*type);
  const HRESULT hr = receiveConnectionAnswer ? receiveConnectionAnswer(*type) : receiveConnectionResult;
  if (SUCCEEDED(hr)) connectedTo.assign(connector);
  return hr;
}

HRESULT FakePin::Disconnect() noexcept {
  calls.push_back("Disconnect");
  // receivedType is left alone, so ConnectionMediaType still reports it after a disconnect.
  connectedTo.reset();
  return S_OK;
}

HRESULT FakePin::ConnectedTo(IPin** out) noexcept {
  connectedTo.CopyTo(out);
  return connectedTo ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT FakePin::ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept {
  CloneMediaTypeRecord(type, &receivedType);
  return S_OK;
}

HRESULT FakePin::QueryPinInfo(PIN_INFO* info) noexcept {
  // No owning filter is reported, so the caller has no reference to release.
  info->pFilter = nullptr;
  info->dir = direction;
  CopyWideStringBounded(info->achName, u"Fake", MAX_PIN_NAME);
  return S_OK;
}

HRESULT FakePin::QueryDirection(PIN_DIRECTION* out) noexcept {
  calls.push_back("QueryDirection");
  if (SUCCEEDED(queryDirectionResult)) *out = direction;
  return queryDirectionResult;
}

HRESULT FakePin::QueryId(LPWSTR* id) noexcept { return CopyWideStringToTaskMem(u"Fake", id); }

HRESULT FakePin::QueryAccept(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT FakePin::EnumMediaTypes(IEnumMediaTypes** out) noexcept {
  calls.push_back("EnumMediaTypes");
  if (FAILED(enumMediaTypesResult)) {
    *out = nullptr;
    return enumMediaTypesResult;
  }
  *out = new FakeTypeList(this);
  return S_OK;
}

HRESULT FakePin::QueryInternalConnections(IPin**, ULONG*) noexcept { return E_NOTIMPL; }

HRESULT FakePin::EndOfStream() noexcept {
  calls.push_back("EndOfStream");
  // The callback replaces endOfStreamResult entirely; the flush and segment methods below follow
  // the same pattern.
  return onEndOfStream ? onEndOfStream() : endOfStreamResult;
}

HRESULT FakePin::BeginFlush() noexcept {
  calls.push_back("BeginFlush");
  return onBeginFlush ? onBeginFlush() : beginFlushResult;
}

HRESULT FakePin::EndFlush() noexcept {
  calls.push_back("EndFlush");
  return onEndFlush ? onEndFlush() : endFlushResult;
}

HRESULT FakePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) noexcept {
  calls.push_back("NewSegment");
  segmentStart = start;
  segmentStop = stop;
  segmentRate = rate;
  return onNewSegment ? onNewSegment(start, stop, rate) : newSegmentResult;
}

HRESULT FakePin::GetAllocator(IMemAllocator** out) noexcept {
  calls.push_back("GetAllocator");
  if (!allocatorToOffer) {
    *out = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  return allocatorToOffer.CopyTo(out);
}

HRESULT FakePin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) noexcept {
  calls.push_back("NotifyAllocator");
  const HRESULT hr = notifyAllocatorAnswer ? notifyAllocatorAnswer(allocator) : notifyAllocatorResult;
  // A refused allocator leaves the previously accepted one and its read-only flag in place.
  if (SUCCEEDED(hr)) {
    notifiedAllocator.assign(allocator);
    notifiedReadOnly = readOnly;
  }
  return hr;
}

HRESULT FakePin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) noexcept {
  calls.push_back("GetAllocatorRequirements");
  if (SUCCEEDED(requirementsResult)) *props = requirements;
  return requirementsResult;
}

DeliveredSample DescribeSample(IMediaSample* sample) {
  DeliveredSample copy{};
  copy.identity = sample;
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data) {
    // Copies only the valid bytes, while `size` below is the buffer's capacity: 100 bytes in a
    // 1024-byte buffer give a data size of 100 and a size of 1024.
    copy.data.assign(data, data + sample->GetActualDataLength());
  }
  copy.size = sample->GetSize();
  // The result is kept because it tells whether the sample had both times, only a start or none.
  copy.timeResult = sample->GetTime(&copy.start, &copy.stop);
  // Compared with S_OK because these methods say no with S_FALSE, which SUCCEEDED would take for a
  // yes.
  copy.syncPoint = sample->IsSyncPoint() == S_OK;
  copy.discontinuity = sample->IsDiscontinuity() == S_OK;
  copy.preroll = sample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) == S_OK && type) {
    // Without a format block both ends of the range below are null, which makes an empty vector.
    const BYTE* block = type->cbFormat ? type->pbFormat : nullptr;
    copy.mediaType = TypeSpec{type->majortype, type->subtype, type->formattype,
                              std::vector<BYTE>(block, block ? block + type->cbFormat : block)};
  }
  // GetMediaType gives the caller a record of its own, so it is released once its contents are
  // copied.
  DisposeMediaTypeRecord(type);
  return copy;
}

HRESULT FakePin::Receive(IMediaSample* sample) noexcept {
  calls.push_back("Receive");
  // Recorded before onReceive runs, so a sample that the callback refuses still appears in
  // `delivered`.
  delivered.push_back(DescribeSample(sample));
  if (onReceive) {
    HRESULT hr = onReceive(sample);
    // Any answer but S_OK, S_FALSE included, overrides receiveResult; S_OK lets receiveResult
    // decide.
    if (hr != S_OK) return hr;
  }
  return receiveResult;
}

HRESULT FakePin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) noexcept {
  *processed = 0;
  for (LONG i = 0; i < count; ++i) {
    // Each sample goes through Receive, so `calls` shows one "Receive" per sample and no entry for
    // the batch. If the second of three is refused, two are in `delivered` but *processed is 1.
    HRESULT hr = Receive(samples[i]);
    if (hr != S_OK) return hr;
    ++*processed;
  }
  return S_OK;
}

HRESULT FakePin::ReceiveCanBlock() noexcept {
  calls.push_back("ReceiveCanBlock");
  return receiveCanBlockResult;
}

HRESULT FakePin::Notify(IBaseFilter* sender, Quality message) noexcept {
  calls.push_back("Notify");
  qualitySender = sender;
  qualityMessages.push_back(message);
  return qualityResult;
}

HRESULT FakePin::SetSink(IQualityControl*) noexcept { return S_OK; }
