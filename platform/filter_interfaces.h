// Filters, the graph that holds them, its event sink, the reference clock, and the enumerators
// over pins, media types and filters.
#pragma once

#include "platform/records.h"
#include "platform/unknown.h"

// Declares the contracts by which a graph, its filters and a clock call one another across module
// boundaries. A graph takes a filter in through AddFilter, the filter is told through
// JoinFilterGraph, its pins are reached through EnumPins and joined by ConnectDirect, and
// SetSyncSource gives it the clock on which Run's start time is measured. The methods are pure
// virtual, so declaration order is call-table order: inserting, moving or retyping one breaks
// modules built against the old order.
struct IPin;
struct IEnumPins;
struct IEnumFilters;
struct IReferenceClock;

struct IPersist : IUnknown {
  INTERFACE_METHOD(HRESULT) GetClassID(CLSID* pClassID) = 0;

 protected:
  // Protected, so delete through an interface pointer does not compile and Release stays the way
  // to end an object's life. A destructor marked virtual here would add entries to the call table.
  ~IPersist() = default;
};

struct IMediaFilter : IPersist {
  INTERFACE_METHOD(HRESULT) Stop() = 0;
  INTERFACE_METHOD(HRESULT) Pause() = 0;
  // tStart is the clock time at which stream time is zero. With tStart 50,000,000, a sample
  // stamped 10,000,000 is due when the clock reads 60,000,000, in units of 100 ns.
  INTERFACE_METHOD(HRESULT) Run(REFERENCE_TIME tStart) = 0;
  INTERFACE_METHOD(HRESULT) GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  INTERFACE_METHOD(HRESULT) SetSyncSource(IReferenceClock* pClock) = 0;
  INTERFACE_METHOD(HRESULT) GetSyncSource(IReferenceClock** pClock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  INTERFACE_METHOD(HRESULT) EnumPins(IEnumPins** ppEnum) = 0;
  INTERFACE_METHOD(HRESULT) FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  INTERFACE_METHOD(HRESULT) QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // A null pGraph tells the filter that it is leaving the graph. The filter keeps pGraph without a
  // reference of its own, because the graph already holds the filter and a counted pointer back
  // would keep both alive forever.
  INTERFACE_METHOD(HRESULT) JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  INTERFACE_METHOD(HRESULT) QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IAMovieSetup : IUnknown {
  INTERFACE_METHOD(HRESULT) Register() = 0;
  INTERFACE_METHOD(HRESULT) Unregister() = 0;

 protected:
  ~IAMovieSetup() = default;
};

struct IEnumPins : IUnknown {
  // Fewer pins than asked for is S_FALSE, which is a success code, so a loop that tests with
  // SUCCEEDED does not stop at the end. The caller releases each pin delivered.
  INTERFACE_METHOD(HRESULT) Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  INTERFACE_METHOD(HRESULT) Skip(ULONG cPins) = 0;
  INTERFACE_METHOD(HRESULT) Reset() = 0;
  INTERFACE_METHOD(HRESULT) Clone(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
  INTERFACE_METHOD(HRESULT) Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                 ULONG* pcFetched) = 0;
  INTERFACE_METHOD(HRESULT) Skip(ULONG cMediaTypes) = 0;
  INTERFACE_METHOD(HRESULT) Reset() = 0;
  INTERFACE_METHOD(HRESULT) Clone(IEnumMediaTypes** ppEnum) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IEnumFilters : IUnknown {
  INTERFACE_METHOD(HRESULT) Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  INTERFACE_METHOD(HRESULT) Skip(ULONG cFilters) = 0;
  INTERFACE_METHOD(HRESULT) Reset() = 0;
  INTERFACE_METHOD(HRESULT) Clone(IEnumFilters** ppEnum) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
  INTERFACE_METHOD(HRESULT) AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  INTERFACE_METHOD(HRESULT) RemoveFilter(IBaseFilter* pFilter) = 0;
  INTERFACE_METHOD(HRESULT) EnumFilters(IEnumFilters** ppEnum) = 0;
  INTERFACE_METHOD(HRESULT) FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  INTERFACE_METHOD(HRESULT) ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                          const AM_MEDIA_TYPE* pmt) = 0;
  INTERFACE_METHOD(HRESULT) Reconnect(IPin* ppin) = 0;
  INTERFACE_METHOD(HRESULT) Disconnect(IPin* ppin) = 0;
  INTERFACE_METHOD(HRESULT) SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IMediaEventSink : IUnknown {
  INTERFACE_METHOD(HRESULT) Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IReferenceClock : IUnknown {
  INTERFACE_METHOD(HRESULT) GetTime(REFERENCE_TIME* pTime) = 0;
  // One-shot: hEvent is signalled once the clock reaches baseTime + streamTime, so 50,000,000 and
  // 10,000,000 give 60,000,000.
  INTERFACE_METHOD(HRESULT) AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                       HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) = 0;
  INTERFACE_METHOD(HRESULT) AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                           HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
  INTERFACE_METHOD(HRESULT) Unadvise(DWORD_PTR dwAdviseCookie) = 0;

 protected:
  ~IReferenceClock() = default;
};
