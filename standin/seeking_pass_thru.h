// SeekingPassThru: the stand-in's seeking pass-through object (CLSID_SeekingPassThru).
//
// A filter whose output pin should answer seeking aggregates one and gives it, through
// ISeekingPassThru::Init, the filter's input pin. From then on every IMediaSeeking and
// IMediaPosition call made on the object is carried to the output pin connected upstream of
// that input pin: the object asks the input pin for its peer (IPin::ConnectedTo) at each call
// and the peer for IMediaSeeking, and forwards the call with its arguments unchanged. Nothing
// is cached, so a pin reconnected to another upstream filter is followed at once.
//
// Results of its own, before anything is forwarded:
// - E_UNEXPECTED before Init; E_POINTER for a null out pointer that the method needs (an
//   optional one, as in SetPositions, GetPositions and GetAvailable, goes upstream as it is);
// - VFW_E_NOT_CONNECTED while the input pin has no peer;
// - E_NOTIMPL when the peer does not answer IMediaSeeking.
// Otherwise the upstream pin's result, unchanged.
//
// IMediaPosition is carried out through the peer's IMediaSeeking: its times are seconds
// (REFTIME), converted to 100-ns units rounded to the nearest unit and back by division; a
// peer that counts in another time format (frames, say, set through this object) has its
// values converted to and from media time by its own ConvertTimeFormat, whose failure is
// the answer (nothing is sent). A time in seconds that is not finite or does not fit 64 bits
// of 100-ns units gives E_INVALIDARG.
// put_PrerollTime has no IMediaSeeking counterpart and, like the IDispatch methods, answers
// E_NOTIMPL. CanSeekForward and CanSeekBackward answer OATRUE or OAFALSE from the peer's
// capabilities.
//
// Init: with a null pin E_POINTER; support for rendering (TRUE) is not provided, E_NOTIMPL.
// A second Init fails with E_FAIL and keeps the first pin, as the platform's object refuses to
// be initialised twice; so two threads racing to initialise it leave exactly one pin.
//
// The input pin is held without a reference. A counted one would be a cycle: the pin's filter
// owns (through its output pin) this aggregated object, and a reference on a pin is a
// reference on its filter, so neither would ever be released. Uncounted is safe because the
// object dies with the filter that aggregates it, and that filter owns the input pin: the pin
// outlives every call that can reach this object.
//
// All methods are thread-safe; the object keeps no state beyond the pin.
#pragma once

#include <atomic>

#include "platform/seeking_interfaces.h"
#include "standin/com_object.h"

namespace standin {

class SeekingPassThru final
    : public ComObject<SeekingPassThru, ISeekingPassThru, IMediaSeeking, IMediaPosition> {
 public:
  // The creation function of CoCreateInstance's class table. Aggregatable: with an outer
  // object *object is the non-delegating IUnknown that the outer object keeps.
  static HRESULT Create(IUnknown* outer, IUnknown** object) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

  // ISeekingPassThru
  HRESULT STDMETHODCALLTYPE Init(BOOL bSupportRendering, IPin* pPin) noexcept override;

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) noexcept override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) noexcept override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) noexcept override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) noexcept override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) noexcept override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                              LONGLONG Source,
                                              const GUID* pSourceFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                         LONGLONG* pStop, DWORD dwStopFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) noexcept override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) noexcept override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) noexcept override;

  // IDispatch: not provided.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid,
                                        ITypeInfo** ppTInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override;

  // IMediaPosition
  HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* plength) noexcept override;
  HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME llTime) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* pllTime) noexcept override;
  HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* pllTime) noexcept override;
  HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME llTime) noexcept override;
  HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* pllTime) noexcept override;
  HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME llTime) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Rate(double dRate) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Rate(double* pdRate) noexcept override;
  HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* pCanSeekForward) noexcept override;
  HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* pCanSeekBackward) noexcept override;

 private:
  friend ComObject;  // deletes the object when its last reference goes

  explicit SeekingPassThru(IUnknown* outer) noexcept;
  ~SeekingPassThru();

  // Calls `call` with the upstream pin's IMediaSeeking and returns its result, or the code of
  // the step that found none.
  template <class Call>
  HRESULT Forward(Call call) noexcept;
  // A time read upstream in 100-ns units, written out in seconds.
  template <class Read>
  HRESULT ReadSeconds(REFTIME* seconds, Read read) noexcept;
  HRESULT CanSeek(DWORD capability, LONG* answer) noexcept;

  // Not counted (see the header comment); null until Init. Set once, by compare-exchange.
  std::atomic<IPin*> inputPin_{nullptr};
};

}  // namespace standin
