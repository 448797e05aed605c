// Media samples and the allocators that pool them.
#pragma once

#include "platform/records.h"
#include "platform/unknown.h"

struct IMediaSample : IUnknown {
  INTERFACE_METHOD(HRESULT) GetPointer(BYTE** ppBuffer) = 0;
  INTERFACE_METHOD(LONG) GetSize() = 0;
  INTERFACE_METHOD(HRESULT) GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  INTERFACE_METHOD(HRESULT) SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The Is... methods answer through the HRESULT: S_OK for yes, S_FALSE for no. SUCCEEDED is true
  // for both, so compare with S_OK.
  INTERFACE_METHOD(HRESULT) IsSyncPoint() = 0;
  INTERFACE_METHOD(HRESULT) SetSyncPoint(BOOL bIsSyncPoint) = 0;
  INTERFACE_METHOD(HRESULT) IsPreroll() = 0;
  INTERFACE_METHOD(HRESULT) SetPreroll(BOOL bIsPreroll) = 0;
  // The number of valid bytes, which may be less than the buffer's capacity from GetSize.
  INTERFACE_METHOD(LONG) GetActualDataLength() = 0;
  INTERFACE_METHOD(HRESULT) SetActualDataLength(LONG length) = 0;
  // Gives S_FALSE and a null pointer when the type has not changed since the previous sample.
  // Otherwise the caller owns the returned copy and must free it.
  INTERFACE_METHOD(HRESULT) GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  INTERFACE_METHOD(HRESULT) SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  INTERFACE_METHOD(HRESULT) IsDiscontinuity() = 0;
  INTERFACE_METHOD(HRESULT) SetDiscontinuity(BOOL bDiscontinuity) = 0;
  INTERFACE_METHOD(HRESULT) GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  INTERFACE_METHOD(HRESULT) SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMediaSample2 : IMediaSample {
  INTERFACE_METHOD(HRESULT) GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
  INTERFACE_METHOD(HRESULT) SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;

 protected:
  ~IMediaSample2() = default;
};

struct IMemAllocator : IUnknown {
  // pActual receives what was really granted, which can differ from the request, so callers must
  // check it.
  INTERFACE_METHOD(HRESULT) SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) = 0;
  INTERFACE_METHOD(HRESULT) GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  INTERFACE_METHOD(HRESULT) Commit() = 0;
  // Makes a GetBuffer call that is waiting for a free sample return with a failure.
  INTERFACE_METHOD(HRESULT) Decommit() = 0;
  INTERFACE_METHOD(HRESULT) GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // Called by a sample when its last reference is released, which returns it to the pool.
  INTERFACE_METHOD(HRESULT) ReleaseBuffer(IMediaSample* pBuffer) = 0;

 protected:
  ~IMemAllocator() = default;
};
