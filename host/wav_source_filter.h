// WavSourceFilter: a source filter that streams the PCM data of a RIFF/WAVE file through one
// output pin ("Output", a WavSourcePin). It is a filter of the framework like any other and
// shows what one needs: FilterCore for state, clock and graph membership, a filter lock it
// owns, its pins, and the derived Stop, Pause and FindPin.
//
// Use: Load a file while the filter is stopped and its pin unconnected; connect the pin; pause
// or run the filter and the pin streams from its own thread (see WavSourcePin); seek through
// the pin's IMediaSeeking; Stop. The file stays open until the next Load or the filter's end.
//
// Made with a reference count of 0: the creator takes the first reference (for example
// ComPtr<IBaseFilter> over BaseFilter()) and keeps the object pointer for Load.
//
// Locks: the filter lock guards the state, the file and the positions; Load, Pause, Stop and
// FindPin take it. The streaming thread takes none of this filter's locks.
#pragma once

#include "framework/critical_section.h"
#include "framework/filter_core.h"
#include "host/wav_file.h"
#include "host/wav_source_pin.h"
#include "platform/guids.h"

inline constexpr CLSID CLSID_VelmoraWavSource = MakeGuid("DA0D2215-D74A-439E-9AF3-2D0FA682ECD1");

class WavSourceFilter final : public FilterCore {
 public:
  WavSourceFilter() noexcept;
  ~WavSourceFilter() override;

  // Opens the WAV file whose data the pin streams ("-": standard input), replacing the file
  // loaded before; a stream's header is awaited within `limits`. VFW_E_NOT_STOPPED while paused
  // or running, VFW_E_ALREADY_CONNECTED while the pin is connected (the file decides the pin's
  // type); otherwise WavFile::Open's result. A data chunk that claims more than the file holds
  // loads with S_OK and DataIncomplete() true: what is there streams. After a failure no file
  // is loaded and LoadProblem() says why.
  HRESULT Load(const char* path, const WaitLimits& limits = {}) noexcept;
  // The bytes each buffer of the pin aims at, as whole frames (at least one), in place of a
  // tenth of a second; 0 goes back to that. VFW_E_NOT_STOPPED while paused or running,
  // VFW_E_ALREADY_CONNECTED while the pin is connected (the connection sized its buffers),
  // E_INVALIDARG for a negative size.
  HRESULT SetBufferBytes(LONG bytes) noexcept;
  // The loaded audio (plain PCM), or null without a file.
  const WAVEFORMATEX* Format() const noexcept;
  // Duration of the loaded data in frames.
  LONGLONG Frames() const noexcept { return file.Frames(); }
  // The data chunk claims more than the file holds in whole frames (see WavFile).
  bool DataIncomplete() const noexcept { return file.DataIncomplete(); }
  LONGLONG DeclaredDataBytes() const noexcept { return file.DeclaredDataBytes(); }
  LONGLONG ConvertibleBytes() const noexcept { return file.ConvertibleBytes(); }
  const char* LoadProblem() const noexcept { return file.Problem(); }
  // The stream of the last run ended before the data its header announced: the bytes of the
  // range it gave (-1 while it did not). Written by the streaming thread before its end of stream.
  LONGLONG StreamEndedAt() const noexcept { return pin.StreamEndedAt(); }

  WavSourcePin* OutputPin() noexcept { return &pin; }
  // The loaded file. The pin reads it under the filter lock, or on the streaming thread while
  // active; the program reads its facts while the filter is stopped.
  WavFile& File() noexcept { return file; }
  const WavFile& File() const noexcept { return file; }

  LONG PinCount() noexcept override { return 1; }
  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() noexcept override;
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  // IBaseFilter: u"Output" gives the pin; VFW_E_NOT_FOUND for any other identifier.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pinOut) noexcept override;

 private:
  CritSection filterLock;  // declared before the pin, which uses it
  WavFile file;            // changed only while stopped and unconnected, under filterLock
  WavSourcePin pin;
};
