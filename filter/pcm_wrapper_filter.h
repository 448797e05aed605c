// PcmWrapperFilter: turns little-endian PCM audio into a byte stream of the same audio in
// big-endian byte order, one output sample per input sample (more only when an input sample
// does not fit one output buffer), each a sync point stamped with the times of the last
// sync-point sample that carried times. Samples of other streams pass through unchanged.
//
// The filter stands on the transform frame (XformFilter): its input pin "In" ("Audio In") is a
// PcmWrapperInputPin, its output pin "Out" ("Audio Out") the frame's XformOutputPin, made
// together at the first PinAt. It is made by CreatePcmWrapperFilter, for the module's factory
// table, with a reference count of 0.
//
// PcmWrapperInputPin: the filter's input pin. Its BeginFlush answers S_FALSE while the pin is
// already flushing, so a repeated begin flush does not go downstream twice.
//
// Locks (the frame's): HandleSample and HandleEndOfStream run under receiveLock; the flush
// handlers and the connection hooks under the filter lock. The format operations run on the
// connecting thread, under the filter lock during a connection. The conversion in force and the
// remembered times are guarded by receiveLock; a connection that sets the input type takes it
// after the filter lock, in the one order there is.
#pragma once

#include <cstddef>

#include "filter/sample_conversion.h"
#include "framework/critical_section.h"
#include "framework/media_type.h"
#include "framework/xform_filter.h"
#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"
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

// The creation function of the module's factory table: a new filter, aggregated into `outer`
// when it is not null, whose non-delegating IUnknown is returned with a reference count of 0
// (the caller takes the first reference); null when there is no memory for it. `result` is not
// written: construction cannot fail.
IUnknown* CreatePcmWrapperFilter(IUnknown* outer, HRESULT* result) noexcept;

class PcmWrapperFilter final : public XformFilter {
 public:
  // The object name is not kept; the result slot is not written.
  PcmWrapperFilter(const char* objectName, IUnknown* outer, HRESULT* result) noexcept;
  ~PcmWrapperFilter() override;

  // E_POINTER for a null out pointer; then the filter core's lookup (IBaseFilter,
  // IMediaFilter, IPersist, IAMovieSetup, IUnknown).
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  // Makes both pins at the first call (whatever the index): 0 the input pin, 1 the output pin,
  // null for any other index or when the pins cannot be made (a later call tries again).
  // The frame's PinsAt, which never takes the filter lock.
  PinCore* PinAt(LONG index) noexcept override;
  // None: the module registers the filter from its factory table.
  const FilterSetupData* FilterSetup() noexcept override;

  // Formats and buffers.
  HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT AcceptTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) noexcept override;
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT SizeOutputBuffers(IMemAllocator* outputAllocator,
                            ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(filterLock);
  // The input connection's type decides the conversion from now on.
  HRESULT OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept override
      REQUIRES(filterLock);

  // Stream handlers. HandleSample is inline in the input pin's Receive (see there).
  HRESULT HandleSample(IMediaSample* sample) noexcept override REQUIRES(receiveLock);
  HRESULT HandleEndOfStream() noexcept override REQUIRES(receiveLock);
  HRESULT HandleEndFlush() noexcept override REQUIRES(filterLock);
  // Nothing to prepare when streaming starts, nothing to release when it stops.
  HRESULT OnStreamStart() noexcept override REQUIRES(filterLock, receiveLock);
  HRESULT OnStreamStop() noexcept override REQUIRES(filterLock, receiveLock);

  // The depth of the conversion in force; takes receiveLock, so it waits for a conversion that
  // another thread is running.
  LONG BitsPerSample() noexcept {
    ScopedLock hold(&receiveLock);
    return conversion.bitsPerSample;
  }

 private:
  // Converts and delivers n bytes (n > 0), as many output samples as it takes. Inline in
  // HandleSample, its one caller.
  [[gnu::always_inline]] inline void DeliverConverted_Locked(const BYTE* data, LONG n) noexcept
      REQUIRES(receiveLock);

  REFERENCE_TIME lastStart GUARDED_BY(receiveLock) = 0;
  REFERENCE_TIME lastStop GUARDED_BY(receiveLock) = 0;
  // The sample being filled, with its buffer; empty outside a conversion.
  OutputBuffer outputSample GUARDED_BY(receiveLock);
  // Taken on by a connection (OnTypeSet) or by a type change that a sample carries.
  PcmConversion conversion GUARDED_BY(receiveLock) = PcmConversion::ForDepth(16);
};

class PcmWrapperInputPin final : public XformInputPin {
 public:
  PcmWrapperInputPin(const char* objectName, PcmWrapperFilter* filter, HRESULT* result,
                     const WCHAR* name) noexcept;

  // S_FALSE while already flushing; otherwise the frame's BeginFlush.
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
  // The frame's Receive, where this pin's class and its filter's are known (both final), so
  // that its checks and the filter's HandleSample are called directly, and inlined (flatten:
  // every call whose body the compiler has, that is not marked otherwise).
  [[gnu::flatten]] HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
};
