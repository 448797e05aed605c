// PcmWrapperFilter: turns little-endian PCM audio into a byte stream of the same audio in
// big-endian byte order, one output sample per input sample (more only when an input sample
// does not fit one output buffer), each a sync point stamped with the times of the last
// sync-point sample that carried times. Samples of other streams pass through unchanged.
//
// PcmWrapperInputPin: the filter's input pin ("In"). Its BeginFlush answers S_FALSE while the
// pin is already flushing, so a repeated begin flush does not go downstream twice.
//
// The stream state that the one-input, one-output transform frame keeps for a filter
// (receiveLock, endOfStreamSent, the two pins) stands here as plain members, wired by whoever
// assembles the filter, and the input pin carries the frame's routing of stream traffic to
// the filter's handlers.
//
// Locks: HandleSample and HandleEndOfStream run entirely under receiveLock (the input pin's
// Receive and EndOfStream take it first); the flush handlers run under the filter lock. The
// format operations run on the connecting thread, under the filter lock during a connection.
// The conversion in force and the remembered times are guarded by receiveLock; a connection
// that sets the input type takes it after the filter lock, in the one order there is.
#pragma once

#include <atomic>
#include <cstddef>

#include "filter/sample_conversion.h"
#include "framework/critical_section.h"
#include "framework/input_pin_core.h"
#include "framework/media_type.h"
#include "framework/output_pin_core.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"

inline constexpr CLSID CLSID_VelmoraPcmWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

// The conversion the filter applies to the samples of one depth: the converter and the width
// of the samples it reverses, chosen together, once, when the filter takes on a type.
struct PcmConversion {
  LONG bitsPerSample = 0;
  std::size_t sampleBytes = 0;  // bitsPerSample / 8
  SampleConverter convert = nullptr;

  // The conversion for a depth in bits; an empty one (no converter) for a depth the filter
  // cannot convert.
  static PcmConversion ForDepth(LONG bitsPerSample) noexcept;
  explicit operator bool() const noexcept { return convert != nullptr; }
};

// The conversion for a PCM type the filter can convert (8, 16, 24 or 32 bits), or an empty one
// for any type it refuses: not audio, no WAVEFORMATEX block or one shorter than the 16 bytes
// read, a format tag other than PCM, or another depth.
PcmConversion ConversionFor(const AM_MEDIA_TYPE& type) noexcept;

class PcmWrapperInputPin;

class PcmWrapperFilter {
 public:
  PcmWrapperFilter() noexcept = default;
  PcmWrapperFilter(const PcmWrapperFilter&) = delete;
  PcmWrapperFilter& operator=(const PcmWrapperFilter&) = delete;

  // Stream handlers. HandleSample and HandleEndOfStream take receiveLock themselves (it is
  // re-entrant, and the input pin already holds it).
  HRESULT HandleSample(IMediaSample* sample) noexcept;
  HRESULT HandleEndOfStream() noexcept;
  HRESULT HandleBeginFlush() noexcept;
  HRESULT HandleEndFlush() noexcept;
  // Nothing to prepare when streaming starts, nothing to release when it stops.
  HRESULT OnStreamStart() noexcept;
  HRESULT OnStreamStop() noexcept;

  // Formats and buffers.
  HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept;
  HRESULT AcceptTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) noexcept;
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept;
  HRESULT SizeOutputBuffers(IMemAllocator* outputAllocator, ALLOCATOR_PROPERTIES* request) noexcept;
  // A pin's connection type was set (under the filter lock): the input type decides the
  // conversion from now on.
  HRESULT OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept;

  // The depth of the conversion in force; takes receiveLock, so it waits for a conversion that
  // another thread is running.
  LONG BitsPerSample() noexcept {
    ScopedLock hold(&receiveLock);
    return conversion.bitsPerSample;
  }

  // The transform frame's stream state.
  CritSection receiveLock;
  // Atomic: set under receiveLock, cleared by the filter's Stop.
  std::atomic<BOOL> endOfStreamSent{FALSE};
  // Not counted: the filter owns its pins. Set by whoever assembles the filter, before any
  // other thread can reach it; fixed after.
  PcmWrapperInputPin* inputPin = nullptr;
  OutputPinCore* outputPin = nullptr;

 private:
  // Converts and delivers n bytes, as many output samples as it takes.
  void DeliverConverted_Locked(const BYTE* data, LONG n) noexcept REQUIRES(receiveLock);

  REFERENCE_TIME lastStart GUARDED_BY(receiveLock) = 0;
  REFERENCE_TIME lastStop GUARDED_BY(receiveLock) = 0;
  // The sample being filled; null outside a conversion.
  ComPtr<IMediaSample> outputSample GUARDED_BY(receiveLock);
  // Taken on by a connection (OnTypeSet) or by a type change that a sample carries.
  PcmConversion conversion GUARDED_BY(receiveLock) = PcmConversion::ForDepth(16);
};

class PcmWrapperInputPin final : public InputPinCore {
 public:
  // `wrapper` outlives the pin; `filterLock` is the owning filter's lock.
  PcmWrapperInputPin(const char* objectName, FilterCore* owningFilter, CritSection* filterLock,
                     PcmWrapperFilter* wrapper, HRESULT* result, const WCHAR* name) noexcept;

  // The filter decides: AcceptInputType, and with the output pin connected also
  // AcceptTransform against the output's type.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  // Keeps the type, then lets the filter take on its depth; a type the pin cannot keep in
  // full changes nothing.
  HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept override REQUIRES(lock);
  // The output pin must be connected, then the input pin core's checks.
  HRESULT CanStream() noexcept override;

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;

 private:
  bool BothPinsConnected() const noexcept;

  PcmWrapperFilter* const wrapper;  // not counted: the filter owns the pin; fixed
};
