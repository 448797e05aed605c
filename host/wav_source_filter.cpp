#include "host/wav_source_filter.h"

#include "framework/wide_string.h"

WavSourceFilter::WavSourceFilter() noexcept
    : FilterCore("WAV source", nullptr, &filterLock, CLSID_VelmoraWavSource),
      pin(this, &filterLock) {}

WavSourceFilter::~WavSourceFilter() = default;

HRESULT WavSourceFilter::Load(const char* path, const WaitLimits& limits) noexcept {
  // The filter lock by the pin's name for it, which guards the pin's positions.
  ScopedLock hold(pin.FilterLock());
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pin.IsConnected()) return VFW_E_ALREADY_CONNECTED;
  const HRESULT hr = file.Open(path, limits);
  pin.ResetPositions();
  return hr;
}

HRESULT WavSourceFilter::SetBufferBytes(LONG bytes) noexcept {
  ScopedLock hold(&filterLock);
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pin.IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (bytes < 0) return E_INVALIDARG;
  pin.SetBufferBytes(bytes);
  return S_OK;
}

const WAVEFORMATEX* WavSourceFilter::Format() const noexcept {
  return file.IsOpen() ? &file.Format() : nullptr;
}

PinCore* WavSourceFilter::PinAt(LONG index) noexcept { return index == 0 ? &pin : nullptr; }

HRESULT WavSourceFilter::Stop() noexcept {
  // By the pin's name, as in Load: the pin's Deactivate expects it held.
  ScopedLock hold(pin.FilterLock());
  // The pin decommits its allocator before it joins the streaming thread, so a thread blocked
  // in GetBuffer gives up; the result cannot change the outcome of Stop.
  if (pin.IsConnected()) pin.Deactivate();
  state = State_Stopped;
  return S_OK;
}

HRESULT WavSourceFilter::Pause() noexcept {
  // The pause step activates the connected pin, which starts streaming.
  return FilterCore::Pause();
}

HRESULT WavSourceFilter::FindPin(LPCWSTR id, IPin** pinOut) noexcept {
  if (!pinOut) return E_POINTER;
  *pinOut = nullptr;
  if (!id) return E_POINTER;
  if (CompareWideStrings(id, u"Output") != 0) return VFW_E_NOT_FOUND;
  return HandOutInterface(pin.PinInterface(), reinterpret_cast<void**>(pinOut));
}
