// FakePin: the pin of a neighbouring filter, upstream or downstream, whose answers a test sets
// and which records what it was asked (in `calls`, by method name) and what it received.
//
// As a downstream pin it offers IMemInputPin and keeps a copy of every sample delivered to
// it; as an upstream pin it answers quality messages. Its media type proposals come from
// `proposals` through an enumerator of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/media_type.h"
#include "platform/com_ptr.h"
#include "platform/pin_interfaces.h"
#include "platform/seeking_interfaces.h"
#include "tests/support/fake_unknown.h"
#include "tests/support/media_types.h"

// What a downstream pin saw of one delivered sample.
struct DeliveredSample {
  IMediaSample* identity;  // not counted; only compared
  std::vector<BYTE> data;
  LONG size;  // GetSize
  HRESULT timeResult;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool syncPoint;
  bool discontinuity;
  bool preroll;
  std::optional<TypeSpec> mediaType;  // the type the sample announced, if it did
};

// What a downstream pin sees of `sample` as it arrives.
DeliveredSample DescribeSample(IMediaSample* sample);

class FakePin final : public IPin, public IMemInputPin, public IQualityControl, public FakeRefCount {
 public:
  explicit FakePin(PIN_DIRECTION direction) : direction(direction) {}

  // Answers.
  PIN_DIRECTION direction;
  HRESULT queryDirectionResult = S_OK;
  bool offersMemInputPin = true;
  bool offersQualityControl = true;
  HRESULT receiveConnectionResult = S_OK;
  // When set, decides ReceiveConnection by the offered type instead.
  std::function<HRESULT(const AM_MEDIA_TYPE&)> receiveConnectionAnswer;
  HRESULT enumMediaTypesResult = S_OK;
  std::vector<TypeSpec> proposals;
  HRESULT requirementsResult = E_NOTIMPL;
  ALLOCATOR_PROPERTIES requirements{};
  ComPtr<IMemAllocator> allocatorToOffer;  // GetAllocator fails with VFW_E_NO_ALLOCATOR without
  HRESULT notifyAllocatorResult = S_OK;
  // When set, decides NotifyAllocator by the allocator offered instead.
  std::function<HRESULT(IMemAllocator*)> notifyAllocatorAnswer;
  HRESULT receiveResult = S_OK;
  std::function<HRESULT(IMediaSample*)> onReceive;  // runs, when set, before receiveResult
  HRESULT receiveCanBlockResult = S_OK;
  HRESULT endOfStreamResult = S_OK;
  HRESULT beginFlushResult = S_OK;
  HRESULT endFlushResult = S_OK;
  HRESULT newSegmentResult = S_OK;
  HRESULT qualityResult = S_OK;
  // When set, QueryInterface for IMediaSeeking hands it out (its count, not the pin's).
  IMediaSeeking* seeking = nullptr;  // not counted
  // When set, decide the stream events instead of the results above (after recording them),
  // so that a test can pass events on, as a filter between two pins would.
  std::function<HRESULT()> onEndOfStream;
  std::function<HRESULT()> onBeginFlush;
  std::function<HRESULT()> onEndFlush;
  std::function<HRESULT(REFERENCE_TIME, REFERENCE_TIME, double)> onNewSegment;
  // Runs, when set, at the start of every QueryInterface, on the caller's thread.
  std::function<void(REFIID)> onQueryInterface;

  // What it was asked and given.
  std::vector<std::string> calls;
  int memInputPinQueries = 0;         // QueryInterface calls for IMemInputPin
  ComPtr<IPin> connectedTo;           // set by a successful ReceiveConnection
  MediaTypeValue receivedType;        // the type of the last ReceiveConnection
  ComPtr<IMemAllocator> notifiedAllocator;
  BOOL notifiedReadOnly = FALSE;
  std::vector<DeliveredSample> delivered;
  std::vector<Quality> qualityMessages;
  IBaseFilter* qualitySender = nullptr;  // not counted
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double segmentRate = 0;

  // How often `method` appears in calls.
  int CallCount(const std::string& method) const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                              const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** out) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* out) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) noexcept override;
  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) noexcept override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator,
                                            BOOL readOnly) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) noexcept override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                            LONG* processed) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() noexcept override;
  // IQualityControl
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality message) noexcept override;
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl*) noexcept override;
};
