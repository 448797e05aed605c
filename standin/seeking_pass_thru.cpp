// The stand-in's seeking pass-through object (see seeking_pass_thru.h).
#include "standin/seeking_pass_thru.h"

#include <cmath>
#include <new>

#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "platform/result_codes.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

// Answers seeking calls by relaying them to whichever pin is connected upstream at that moment.
// Init stores the input pin once; each relayed call then goes through Forward, which looks up the
// peer's IMediaSeeking afresh, hands it to the method's lambda and returns the lambda's result.
// The IMediaSeeking methods pass their arguments straight on, while the IMediaPosition times pass
// through the helpers below, between seconds, 100-ns units and the peer's current format. The
// stored pin is the only state the methods share.
constexpr double kUnitsPerSecond = 10'000'000.0;

// 15,000,000 units give 1.5 s. Beyond 2^53 units, about 28 years, the cast to double itself starts
// to round.
REFTIME SecondsOf(LONGLONG units) noexcept { return static_cast<double>(units) / kUnitsPerSecond; }

// Rounded to the nearest 100-ns unit, so that a time that is a whole number of units in
// seconds (0.1 s is not exact in binary) comes back as that number.
HRESULT UnitsOf(REFTIME seconds, LONGLONG* units) noexcept {
  // The cast below truncates toward zero, so without this rounding a product landing just under a
  // whole number would lose a unit. A time of 1.6 units becomes 2.
  const double scaled = std::nearbyint(seconds * kUnitsPerSecond);
  // 2^63 is exact as a double; every finite value below it in magnitude converts.
  constexpr double kLimit = 9223372036854775808.0;
  // Must come before the cast, since converting an out-of-range double to an integer is undefined.
  // The bounds are uneven on purpose: -2^63 fits a LONGLONG, 2^63 does not. NaN and the infinities
  // fail isfinite, and *units stays untouched on refusal.
  if (!std::isfinite(scaled) || scaled >= kLimit || scaled < -kLimit) return E_INVALIDARG;
  *units = static_cast<LONGLONG>(scaled);
  return S_OK;
}

// A value in the upstream pin's present time format as 100-ns units, and back: the same
// value when it counts in media time, else the pin's own conversion.
HRESULT ToMediaTime(IMediaSeeking* up, LONGLONG value, LONGLONG* units) noexcept {
  // Compared with S_OK rather than tested with SUCCEEDED, because the answer for "another format"
  // is S_FALSE, which is also a success code.
  if (up->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
    *units = value;
    return S_OK;
  }
  // The null source format stands for the peer's current one, so its name need not be fetched
  // first.
  return up->ConvertTimeFormat(units, &TIME_FORMAT_MEDIA_TIME, value, nullptr);
}

HRESULT FromMediaTime(IMediaSeeking* up, LONGLONG units, LONGLONG* value) noexcept {
  if (up->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
    *value = units;
    return S_OK;
  }
  // Here the null is the target format: the result comes out in the peer's current format. A peer
  // counting 25 frames a second would turn 20,000,000 units into 50.
  return up->ConvertTimeFormat(value, nullptr, units, &TIME_FORMAT_MEDIA_TIME);
}

}  // namespace

HRESULT SeekingPassThru::Create(IUnknown* outer, IUnknown** object) noexcept {
  *object = nullptr;
  // The nothrow form matters: an exception leaving this noexcept function would end the process
  // instead of giving E_OUTOFMEMORY.
  auto* made = new (std::nothrow) SeekingPassThru(outer);
  if (!made) return E_OUTOFMEMORY;
  // The constructor's reference becomes the caller's, on the non-delegating IUnknown when the
  // object is aggregated (the only IUnknown that reaches the object's own count).
  *object = outer ? made->NonDelegatingUnknown() : static_cast<ISeekingPassThru*>(made);
  return S_OK;
}

// The count starts at 1, the reference that Create hands to its caller. ObjectCreated is balanced
// by ObjectDestroyed in the destructor.
SeekingPassThru::SeekingPassThru(IUnknown* outer) noexcept : ComObject(outer, 1) {
  ObjectCreated();
}

SeekingPassThru::~SeekingPassThru() { ObjectDestroyed(); }

// The casts choose one base explicitly, as each interface base brings its own IUnknown and a
// direct conversion would be ambiguous.
IUnknown* SeekingPassThru::Lookup(REFIID riid) noexcept {
  if (riid == IID_ISeekingPassThru) return static_cast<ISeekingPassThru*>(this);
  if (riid == IID_IMediaSeeking) return static_cast<IMediaSeeking*>(this);
  // IMediaPosition derives from IDispatch, so one pointer serves both identifiers.
  if (riid == IID_IMediaPosition || riid == IID_IDispatch)
    return static_cast<IMediaPosition*>(this);
  return nullptr;
}

HRESULT SeekingPassThru::Init(BOOL bSupportRendering, IPin* pPin) noexcept {
  // Tested first, so a null pin gives E_POINTER even when rendering support is also asked for.
  if (!pPin) return E_POINTER;
  if (bSupportRendering) return E_NOTIMPL;
  IPin* expected = nullptr;
  // Stores the pin only if none is there yet; a second call fails even with the same pin. The
  // release half pairs with the acquire load in Forward.
  if (!inputPin_.compare_exchange_strong(expected, pPin, std::memory_order_acq_rel))
    return E_FAIL;
  return S_OK;
}

// Walks from the input pin to its peer to the peer's IMediaSeeking, stopping with a distinct code
// at each step. The ComPtrs hold the peer for the duration of the call, so a disconnection
// meanwhile does not free it.
template <class Call>
HRESULT SeekingPassThru::Forward(Call call) noexcept {
  IPin* input = inputPin_.load(std::memory_order_acquire);
  if (!input) return E_UNEXPECTED;
  ComPtr<IPin> upstream;
  // Covers both a failing ConnectedTo and one that succeeds without giving a pin.
  if (FAILED(input->ConnectedTo(upstream.put())) || !upstream) return VFW_E_NOT_CONNECTED;
  ComPtr<IMediaSeeking> seeking;
  // The query's own failure code is replaced by E_NOTIMPL.
  if (FAILED(QueryInto(upstream.get(), IID_IMediaSeeking, seeking))) return E_NOTIMPL;
  // Returned as it is, so S_FALSE from a question such as IsFormatSupported reaches the caller.
  return call(seeking.get());
}

// IMediaSeeking: each method forwards.

HRESULT SeekingPassThru::GetCapabilities(DWORD* pCapabilities) noexcept {
  // As in the other methods that check a pointer, this precedes Forward, so null gives E_POINTER
  // even before Init.
  if (!pCapabilities) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetCapabilities(pCapabilities); });
}

HRESULT SeekingPassThru::CheckCapabilities(DWORD* pCapabilities) noexcept {
  if (!pCapabilities) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->CheckCapabilities(pCapabilities); });
}

HRESULT SeekingPassThru::IsFormatSupported(const GUID* pFormat) noexcept {
  if (!pFormat) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->IsFormatSupported(pFormat); });
}

HRESULT SeekingPassThru::QueryPreferredFormat(GUID* pFormat) noexcept {
  if (!pFormat) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->QueryPreferredFormat(pFormat); });
}

HRESULT SeekingPassThru::GetTimeFormat(GUID* pFormat) noexcept {
  if (!pFormat) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetTimeFormat(pFormat); });
}

HRESULT SeekingPassThru::IsUsingTimeFormat(const GUID* pFormat) noexcept {
  if (!pFormat) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->IsUsingTimeFormat(pFormat); });
}

HRESULT SeekingPassThru::SetTimeFormat(const GUID* pFormat) noexcept {
  if (!pFormat) return E_POINTER;
  // Changes the peer's format, not anything kept here; that is why the IMediaPosition conversions
  // ask for the format on each call.
  return Forward([&](IMediaSeeking* up) { return up->SetTimeFormat(pFormat); });
}

HRESULT SeekingPassThru::GetDuration(LONGLONG* pDuration) noexcept {
  if (!pDuration) return E_POINTER;
  // The result is in the peer's current format, whereas get_Duration gives seconds.
  return Forward([&](IMediaSeeking* up) { return up->GetDuration(pDuration); });
}

HRESULT SeekingPassThru::GetStopPosition(LONGLONG* pStop) noexcept {
  if (!pStop) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetStopPosition(pStop); });
}

HRESULT SeekingPassThru::GetCurrentPosition(LONGLONG* pCurrent) noexcept {
  if (!pCurrent) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetCurrentPosition(pCurrent); });
}

// Either format may be null (the current one).
HRESULT SeekingPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                           LONGLONG Source, const GUID* pSourceFormat) noexcept {
  if (!pTarget) return E_POINTER;
  return Forward([&](IMediaSeeking* up) {
    return up->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
  });
}

// A position may be null when its flags say no positioning; the upstream pin judges that.
HRESULT SeekingPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                      DWORD dwStopFlags) noexcept {
  return Forward([&](IMediaSeeking* up) {
    return up->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  });
}

HRESULT SeekingPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) noexcept {
  return Forward([&](IMediaSeeking* up) { return up->GetPositions(pCurrent, pStop); });
}

HRESULT SeekingPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) noexcept {
  return Forward([&](IMediaSeeking* up) { return up->GetAvailable(pEarliest, pLatest); });
}

HRESULT SeekingPassThru::SetRate(double dRate) noexcept {
  return Forward([&](IMediaSeeking* up) { return up->SetRate(dRate); });
}

HRESULT SeekingPassThru::GetRate(double* pdRate) noexcept {
  if (!pdRate) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetRate(pdRate); });
}

HRESULT SeekingPassThru::GetPreroll(LONGLONG* pllPreroll) noexcept {
  if (!pllPreroll) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetPreroll(pllPreroll); });
}

// IDispatch

HRESULT SeekingPassThru::GetTypeInfoCount(UINT* pctinfo) noexcept {
  if (pctinfo) *pctinfo = 0;
  return E_NOTIMPL;
}

HRESULT SeekingPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) noexcept {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT SeekingPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept {
  return E_NOTIMPL;
}

HRESULT SeekingPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                UINT*) noexcept {
  return E_NOTIMPL;
}

// IMediaPosition, through the upstream pin's IMediaSeeking.

template <class Read>
HRESULT SeekingPassThru::ReadSeconds(REFTIME* seconds, Read read) noexcept {
  if (!seconds) return E_POINTER;
  LONGLONG units = 0;
  // Reading and converting share one Forward, so both use the same peer even if the pin is
  // reconnected in between. A media-time peer reporting 25,000,000 yields 2.5 s.
  const HRESULT hr = Forward([&](IMediaSeeking* up) {
    LONGLONG value = 0;
    const HRESULT got = read(up, &value);
    return FAILED(got) ? got : ToMediaTime(up, value, &units);
  });
  // Nothing is written on failure.
  if (SUCCEEDED(hr)) *seconds = SecondsOf(units);
  return hr;
}

HRESULT SeekingPassThru::get_Duration(REFTIME* plength) noexcept {
  // The value the lambda fetches is still in the peer's current format, despite the parameter's
  // name; ReadSeconds converts it.
  return ReadSeconds(plength, [](IMediaSeeking* up, LONGLONG* units) {
    return up->GetDuration(units);
  });
}

HRESULT SeekingPassThru::get_CurrentPosition(REFTIME* pllTime) noexcept {
  return ReadSeconds(pllTime, [](IMediaSeeking* up, LONGLONG* units) {
    return up->GetCurrentPosition(units);
  });
}

HRESULT SeekingPassThru::get_StopTime(REFTIME* pllTime) noexcept {
  return ReadSeconds(pllTime, [](IMediaSeeking* up, LONGLONG* units) {
    return up->GetStopPosition(units);
  });
}

HRESULT SeekingPassThru::get_PrerollTime(REFTIME* pllTime) noexcept {
  return ReadSeconds(pllTime, [](IMediaSeeking* up, LONGLONG* units) {
    return up->GetPreroll(units);
  });
}

HRESULT SeekingPassThru::put_CurrentPosition(REFTIME llTime) noexcept {
  LONGLONG units = 0;
  // Converted before Forward, so an unusable time gives E_INVALIDARG whether or not a peer is
  // connected.
  const HRESULT hr = UnitsOf(llTime, &units);
  if (FAILED(hr)) return hr;
  return Forward([&](IMediaSeeking* up) {
    LONGLONG value = 0;
    const HRESULT converted = FromMediaTime(up, units, &value);
    if (FAILED(converted)) return converted;
    // The null stop with NoPositioning leaves the stop position as it was.
    return up->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr,
                            AM_SEEKING_NoPositioning);
  });
}

HRESULT SeekingPassThru::put_StopTime(REFTIME llTime) noexcept {
  LONGLONG units = 0;
  const HRESULT hr = UnitsOf(llTime, &units);
  if (FAILED(hr)) return hr;
  return Forward([&](IMediaSeeking* up) {
    LONGLONG value = 0;
    const HRESULT converted = FromMediaTime(up, units, &value);
    if (FAILED(converted)) return converted;
    // The mirror of put_CurrentPosition: only the stop position moves.
    return up->SetPositions(nullptr, AM_SEEKING_NoPositioning, &value,
                            AM_SEEKING_AbsolutePositioning);
  });
}

HRESULT SeekingPassThru::put_PrerollTime(REFTIME) noexcept { return E_NOTIMPL; }

HRESULT SeekingPassThru::put_Rate(double dRate) noexcept {
  return Forward([&](IMediaSeeking* up) { return up->SetRate(dRate); });
}

HRESULT SeekingPassThru::get_Rate(double* pdRate) noexcept {
  if (!pdRate) return E_POINTER;
  return Forward([&](IMediaSeeking* up) { return up->GetRate(pdRate); });
}

// Fetches the peer's whole capability mask and tests the requested bit. On failure *answer is not
// written.
HRESULT SeekingPassThru::CanSeek(DWORD capability, LONG* answer) noexcept {
  if (!answer) return E_POINTER;
  DWORD capabilities = 0;
  const HRESULT hr = Forward([&](IMediaSeeking* up) { return up->GetCapabilities(&capabilities); });
  if (FAILED(hr)) return hr;
  *answer = (capabilities & capability) ? OATRUE : OAFALSE;
  return S_OK;
}

HRESULT SeekingPassThru::CanSeekForward(LONG* pCanSeekForward) noexcept {
  return CanSeek(AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

HRESULT SeekingPassThru::CanSeekBackward(LONG* pCanSeekBackward) noexcept {
  return CanSeek(AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}

}  // namespace standin
