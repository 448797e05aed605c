/*
 * Stands in for a source's seeking: a method notes the call in `calls` through Record, then
 * typically lets Answer write the value the test set and return `result`. No call changes the
 * answer fields by itself; they move only when the test or its onSetPositions hook changes them.
 * callsLock_ covers only the adding of a record, and the answer fields are read without a lock, so
 * set them before calls can arrive on other threads.
 */
#include "tests/support/fake_seeking.h"

HRESULT FakeSeeking::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMediaSeeking)) {
    *out = static_cast<IMediaSeeking*>(this);
    AddRefImpl();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The returned reference outlives the lock because a deque's emplace_back moves no existing
// element. Callers fill in the remaining fields after the lock is released, so a record may be
// incomplete while its call is still running.
FakeSeeking::Call& FakeSeeking::Record(const char* method, const void* first,
                                       const void* second) {
  std::lock_guard<std::mutex> hold(callsLock_);
  Call& call = calls.emplace_back();
  call.method = method;
  call.first = first;
  call.second = second;
  return call;
}

HRESULT FakeSeeking::GetCapabilities(DWORD* pCapabilities) noexcept {
  Record("GetCapabilities", pCapabilities);
  return Answer(pCapabilities, capabilities);
}

HRESULT FakeSeeking::CheckCapabilities(DWORD* pCapabilities) noexcept {
  // The value is taken before Answer overwrites it in place: asked for 7 with capabilities 5, the
  // record keeps 7 and the caller gets 5. `result` comes back even when bits were dropped.
  Record("CheckCapabilities", pCapabilities).value = pCapabilities ? *pCapabilities : 0;
  return Answer(pCapabilities, pCapabilities ? (*pCapabilities & capabilities) : 0);
}

HRESULT FakeSeeking::IsFormatSupported(const GUID* pFormat) noexcept {
  if (pFormat) Record("IsFormatSupported", pFormat).format = *pFormat;
  return result;
}

HRESULT FakeSeeking::QueryPreferredFormat(GUID* pFormat) noexcept {
  Record("QueryPreferredFormat", pFormat);
  return Answer(pFormat, timeFormat);
}

HRESULT FakeSeeking::GetTimeFormat(GUID* pFormat) noexcept {
  Record("GetTimeFormat", pFormat);
  return Answer(pFormat, timeFormat);
}

HRESULT FakeSeeking::IsUsingTimeFormat(const GUID* pFormat) noexcept {
  if (pFormat) Record("IsUsingTimeFormat", pFormat).format = *pFormat;
  // A plain S_OK answer says which format is in use, as a source's would.
  if (result == S_OK && pFormat && !IsEqualGUID(*pFormat, timeFormat)) return S_FALSE;
  return result;
}

HRESULT FakeSeeking::SetTimeFormat(const GUID* pFormat) noexcept {
  if (pFormat) Record("SetTimeFormat", pFormat).format = *pFormat;
  return result;
}

HRESULT FakeSeeking::GetDuration(LONGLONG* pDuration) noexcept {
  Record("GetDuration", pDuration);
  return Answer(pDuration, duration);
}

HRESULT FakeSeeking::GetStopPosition(LONGLONG* pStop) noexcept {
  Record("GetStopPosition", pStop);
  return Answer(pStop, stop);
}

HRESULT FakeSeeking::GetCurrentPosition(LONGLONG* pCurrent) noexcept {
  Record("GetCurrentPosition", pCurrent);
  return Answer(pCurrent, current);
}

HRESULT FakeSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                       LONGLONG Source, const GUID* pSourceFormat) noexcept {
  // first and second hold the two format pointers here; pTarget is not recorded.
  Call& call = Record("ConvertTimeFormat", pTargetFormat, pSourceFormat);
  call.value = Source;
  if (pTargetFormat) call.format = *pTargetFormat;
  if (pSourceFormat) call.secondFormat = *pSourceFormat;
  return Answer(pTarget, converted);
}

HRESULT FakeSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                  DWORD dwStopFlags) noexcept {
  Call& call = Record("SetPositions", pCurrent, pStop);
  // Both positions are copied before the answers below overwrite the caller's variables.
  call.value = pCurrent ? *pCurrent : 0;
  call.secondValue = pStop ? *pStop : 0;
  call.flags = dwCurrentFlags;
  call.secondFlags = dwStopFlags;
  // Runs without callsLock_, so the hook may call this fake again. What it stores in `current`,
  // `stop` or `result` shows in the answer to this same call.
  if (onSetPositions) onSetPositions(call.value);
  // Answers with the positions reached, as a source asked to return them does.
  Answer(pCurrent, current);
  // Both answers return the same `result`, so dropping the first loses nothing.
  return Answer(pStop, stop);
}

HRESULT FakeSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) noexcept {
  Record("GetPositions", pCurrent, pStop);
  Answer(pCurrent, current);
  return Answer(pStop, stop);
}

HRESULT FakeSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) noexcept {
  Record("GetAvailable", pEarliest, pLatest);
  Answer(pEarliest, earliest);
  return Answer(pLatest, latest);
}

HRESULT FakeSeeking::SetRate(double dRate) noexcept {
  // Leaves `rate` alone, so GetRate goes on answering what the test set.
  Record("SetRate").rate = dRate;
  return result;
}

HRESULT FakeSeeking::GetRate(double* pdRate) noexcept {
  Record("GetRate", pdRate);
  return Answer(pdRate, rate);
}

HRESULT FakeSeeking::GetPreroll(LONGLONG* pllPreroll) noexcept {
  Record("GetPreroll", pllPreroll);
  return Answer(pllPreroll, preroll);
}
