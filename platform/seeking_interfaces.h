// Seeking: the media seeking interface, the automation position interface with its dispatch
// base, and the platform's pass-through object that forwards both upstream.
#pragma once

#include "platform/pin_interfaces.h"
#include "platform/unknown.h"

// Automation types that the dispatch interface passes only by pointer.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : IUnknown {
  INTERFACE_METHOD(HRESULT) GetTypeInfoCount(UINT* pctinfo) = 0;
  INTERFACE_METHOD(HRESULT) GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  INTERFACE_METHOD(HRESULT) GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) = 0;
  INTERFACE_METHOD(HRESULT) Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

// The automation booleans of IMediaPosition::CanSeekForward and CanSeekBackward.
constexpr LONG OATRUE = -1;
// OATRUE is -1, all bits set, so comparing an answer with TRUE (1) fails. Test against OAFALSE
// instead.
constexpr LONG OAFALSE = 0;

// The three IUnknown and four IDispatch methods come first, so get_Duration is at index 7 of the
// method table, counting from 0. Times here are seconds in a double: 1.5 corresponds to 15,000,000
// units of REFERENCE_TIME.
struct IMediaPosition : IDispatch {
  INTERFACE_METHOD(HRESULT) get_Duration(REFTIME* plength) = 0;
  INTERFACE_METHOD(HRESULT) put_CurrentPosition(REFTIME llTime) = 0;
  INTERFACE_METHOD(HRESULT) get_CurrentPosition(REFTIME* pllTime) = 0;
  INTERFACE_METHOD(HRESULT) get_StopTime(REFTIME* pllTime) = 0;
  INTERFACE_METHOD(HRESULT) put_StopTime(REFTIME llTime) = 0;
  INTERFACE_METHOD(HRESULT) get_PrerollTime(REFTIME* pllTime) = 0;
  INTERFACE_METHOD(HRESULT) put_PrerollTime(REFTIME llTime) = 0;
  INTERFACE_METHOD(HRESULT) put_Rate(double dRate) = 0;
  INTERFACE_METHOD(HRESULT) get_Rate(double* pdRate) = 0;
  INTERFACE_METHOD(HRESULT) CanSeekForward(LONG* pCanSeekForward) = 0;
  INTERFACE_METHOD(HRESULT) CanSeekBackward(LONG* pCanSeekBackward) = 0;

 protected:
  ~IMediaPosition() = default;
};

// IMediaSeeking::GetCapabilities bits.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// IMediaSeeking::SetPositions flags.
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
// Equals both lower bits together, so the positioning mode is a two-bit number, not two separate
// flags. Testing only the bit of AM_SEEKING_AbsolutePositioning would also match this mode.
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
// Mask before comparing the mode: for flags 0x5, 0x5 & 0x3 is 0x1, absolute positioning, and the
// remaining 0x4 is AM_SEEKING_SeekToKeyFrame.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;

struct IMediaSeeking : IUnknown {
  INTERFACE_METHOD(HRESULT) GetCapabilities(DWORD* pCapabilities) = 0;
  // The DWORD goes both ways: the wanted bits on entry, those of them that are available on
  // return. S_OK means all of them, S_FALSE only some, so SUCCEEDED alone does not prove full
  // support.
  INTERFACE_METHOD(HRESULT) CheckCapabilities(DWORD* pCapabilities) = 0;
  INTERFACE_METHOD(HRESULT) IsFormatSupported(const GUID* pFormat) = 0;
  INTERFACE_METHOD(HRESULT) QueryPreferredFormat(GUID* pFormat) = 0;
  INTERFACE_METHOD(HRESULT) GetTimeFormat(GUID* pFormat) = 0;
  INTERFACE_METHOD(HRESULT) IsUsingTimeFormat(const GUID* pFormat) = 0;
  // Changes the unit of the positions and durations in this interface, so a LONGLONG here is a
  // REFERENCE_TIME only while the media time format is set.
  INTERFACE_METHOD(HRESULT) SetTimeFormat(const GUID* pFormat) = 0;
  INTERFACE_METHOD(HRESULT) GetDuration(LONGLONG* pDuration) = 0;
  INTERFACE_METHOD(HRESULT) GetStopPosition(LONGLONG* pStop) = 0;
  INTERFACE_METHOD(HRESULT) GetCurrentPosition(LONGLONG* pCurrent) = 0;
  // A null format pointer stands for the current time format.
  INTERFACE_METHOD(HRESULT) ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                              LONGLONG Source, const GUID* pSourceFormat) = 0;
  // Each position is read according to its own flags, so one call can move the current position
  // and leave the stop position alone with AM_SEEKING_NoPositioning. With AM_SEEKING_ReturnTime
  // the variable is overwritten with the resulting time.
  INTERFACE_METHOD(HRESULT) SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                         LONGLONG* pStop, DWORD dwStopFlags) = 0;
  INTERFACE_METHOD(HRESULT) GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  INTERFACE_METHOD(HRESULT) GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  INTERFACE_METHOD(HRESULT) SetRate(double dRate) = 0;
  INTERFACE_METHOD(HRESULT) GetRate(double* pdRate) = 0;
  INTERFACE_METHOD(HRESULT) GetPreroll(LONGLONG* pllPreroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct ISeekingPassThru : IUnknown {
  // Must come before any seeking call, since pPin is the input pin through whose connection the
  // calls travel upstream.
  INTERFACE_METHOD(HRESULT) Init(BOOL bSupportRendering, IPin* pPin) = 0;

 protected:
  ~ISeekingPassThru() = default;
};
