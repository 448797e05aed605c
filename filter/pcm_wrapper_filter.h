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
#pragma once

#include <atomic>

#include "filter/sample_conversion.h"
#include "framework/critical_section.h"
#include "framework/input_pin_core.h"
#include "framework/media_type.h"
#include "framework/output_pin_core.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"

inline constexpr CLSID CLSID_VelmoraPcmWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

// The depth in bits of a PCM type the filter can convert (8, 16, 24 or 32), or 0 for any type
// it refuses: not audio, no WAVEFORMATEX block or one shorter than the 16 bytes read, a format
// tag other than PCM, or another depth.
LONG ConvertibleDepth(const AM_MEDIA_TYPE& type) noexcept;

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
  // A pin's connection type was set: the input type decides the depth converted from now on.
  HRESULT OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept;

  LONG BitsPerSample() const noexcept { return bitsPerSample.load(std::memory_order_relaxed); }

  // The transform frame's stream state.
  CritSection receiveLock;
  std::atomic<BOOL> endOfStreamSent{FALSE};  // set under receiveLock, cleared by the filter's Stop
  PcmWrapperInputPin* inputPin = nullptr;    // not counted: the filter owns its pins
  OutputPinCore* outputPin = nullptr;        // not counted, likewise

 private:
  // The conversion depth, with its converter chosen once. Changed only while no stream flows
  // (a connection) or on the streaming thread itself (a type change a sample carries).
  void UseDepth(LONG depth) noexcept;
  // Converts and delivers n bytes, as many output samples as it takes. Under receiveLock.
  void DeliverConverted_Locked(const BYTE* data, LONG n) noexcept;

  // Guarded by receiveLock.
  REFERENCE_TIME lastStart = 0;
  REFERENCE_TIME lastStop = 0;
  ComPtr<IMediaSample> outputSample;  // the sample being filled; null outside a conversion

  std::atomic<LONG> bitsPerSample{16};
  std::atomic<SampleConverter> converter{ConverterForDepth(16)};
};

class PcmWrapperInputPin final : public InputPinCore {
 public:
  // `wrapper` outlives the pin; `filterLock` is the owning filter's lock.
  PcmWrapperInputPin(const char* objectName, FilterCore* owningFilter, CritSection* filterLock,
                     PcmWrapperFilter* wrapper, HRESULT* result, const WCHAR* name) noexcept;

  // The filter decides: AcceptInputType, and with the output pin connected also
  // AcceptTransform against the output's type.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT SetType(const AM_MEDIA_TYPE* type) noexcept override;
  // The output pin must be connected, then the input pin core's checks.
  HRESULT CanStream() noexcept override;

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;

 private:
  bool BothPinsConnected() const noexcept;

  PcmWrapperFilter* const wrapper;  // not counted
};
