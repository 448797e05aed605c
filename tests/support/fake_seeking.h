// FakeSeeking: the IMediaSeeking of an upstream pin (a FakePin hands it out when its `seeking`
// is set), whose answers a test sets and which records every call with its arguments.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "tests/support/fake_unknown.h"

class FakeSeeking final : public IMediaSeeking, public FakeRefCount {
 public:
  // Answers. Every method returns `result`; out values are written only when it succeeds.
  // IsUsingTimeFormat answers S_FALSE instead of S_OK for a format other than `timeFormat`.
  HRESULT result = S_OK;
  DWORD capabilities = 0;  // GetCapabilities; CheckCapabilities leaves what is asked and held
  GUID timeFormat = TIME_FORMAT_MEDIA_TIME;  // GetTimeFormat and QueryPreferredFormat
  LONGLONG duration = 0;
  LONGLONG stop = 0;
  LONGLONG current = 0;
  LONGLONG earliest = 0;
  LONGLONG latest = 0;
  LONGLONG preroll = 0;
  LONGLONG converted = 0;  // ConvertTimeFormat
  double rate = 1.0;
  // Runs, when set, in SetPositions after the call is recorded and before it answers, with the
  // current position asked for (0 when none): what a source does when it is asked to seek.
  std::function<void(LONGLONG current)> onSetPositions;

  // One call as it arrived: pointers as given (only compared), and the values behind them.
  struct Call {
    std::string method;
    const void* first = nullptr;   // the first pointer argument
    const void* second = nullptr;  // the second pointer argument, where there is one
    LONGLONG value = 0;        // *first for SetPositions and CheckCapabilities; Source
    LONGLONG secondValue = 0;  // *second for SetPositions
    DWORD flags = 0;           // dwCurrentFlags
    DWORD secondFlags = 0;     // dwStopFlags
    double rate = 0;           // SetRate
    GUID format{};             // the format argument given (the target one for conversions)
    GUID secondFormat{};       // the source format of a conversion
  };
  // Thread-safe to add to: calls may arrive on several threads at once (a recorded call is
  // never moved by a later one). Read it while nothing calls.
  std::deque<Call> calls;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  FAKE_REFCOUNT_METHODS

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

 private:
  std::mutex callsLock_;  // held while a call is added to `calls`
  Call& Record(const char* method, const void* first = nullptr, const void* second = nullptr);
  // Writes `value` through `out` when the answer succeeds and out is not null.
  template <class T>
  HRESULT Answer(T* out, const T& value) {
    if (SUCCEEDED(result) && out) *out = value;
    return result;
  }
};
