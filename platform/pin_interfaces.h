// Pins: the connection protocol, sample transport and quality messages.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/records.h"
#include "platform/sample_interfaces.h"
#include "platform/unknown.h"

// Declares how two pins agree on a connection and then move data over it. Connect on the output
// pin offers a media type to the other side's ReceiveConnection; the pair then settles on an
// allocator through IMemInputPin, and samples flow downstream through Receive. EndOfStream,
// BeginFlush, EndFlush and NewSegment travel the same way as the samples, while IQualityControl
// carries lateness reports back upstream. As elsewhere, method order is the binary contract.
struct IPin : IUnknown {
  INTERFACE_METHOD(HRESULT) Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  INTERFACE_METHOD(HRESULT) ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  INTERFACE_METHOD(HRESULT) Disconnect() = 0;
  INTERFACE_METHOD(HRESULT) ConnectedTo(IPin** pPin) = 0;
  INTERFACE_METHOD(HRESULT) ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  INTERFACE_METHOD(HRESULT) QueryPinInfo(PIN_INFO* pInfo) = 0;
  INTERFACE_METHOD(HRESULT) QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  INTERFACE_METHOD(HRESULT) QueryId(LPWSTR* Id) = 0;
  INTERFACE_METHOD(HRESULT) QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  INTERFACE_METHOD(HRESULT) EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  INTERFACE_METHOD(HRESULT) QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  INTERFACE_METHOD(HRESULT) EndOfStream() = 0;
  INTERFACE_METHOD(HRESULT) BeginFlush() = 0;
  INTERFACE_METHOD(HRESULT) EndFlush() = 0;
  INTERFACE_METHOD(HRESULT) NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double dRate) = 0;

 protected:
  ~IPin() = default;
};

struct IQualityControl : IUnknown {
  INTERFACE_METHOD(HRESULT) Notify(IBaseFilter* pSelf, Quality q) = 0;
  INTERFACE_METHOD(HRESULT) SetSink(IQualityControl* piqc) = 0;

 protected:
  ~IQualityControl() = default;
};

struct IMemInputPin : IUnknown {
  INTERFACE_METHOD(HRESULT) GetAllocator(IMemAllocator** ppAllocator) = 0;
  // Tells the input pin which allocator was finally chosen, which need not be the one GetAllocator
  // offered.
  INTERFACE_METHOD(HRESULT) NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  INTERFACE_METHOD(HRESULT) GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  INTERFACE_METHOD(HRESULT) Receive(IMediaSample* pSample) = 0;
  // nSamplesProcessed tells how many samples were taken, which matters when the call fails partway
  // through the array.
  INTERFACE_METHOD(HRESULT) ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) = 0;
  INTERFACE_METHOD(HRESULT) ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};
