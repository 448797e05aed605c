/*
 * Halves 16-bit PCM audio sample by sample on the transform frame. Type negotiation comes first:
 * the input must be 16-bit PCM, and an output is accepted only if its PCM fields equal the
 * input's. While streaming, HandleSample checks the input pin's sample properties, acquires an
 * output buffer, halves into it and delivers it with the input's properties. End of stream sets a
 * flag that makes HandleSample refuse later media; the receive lock covers both.
 */
#include "examples/half_gain/half_gain_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"
#include "platform/guids.h"

namespace {

constexpr CLSID kHalfGainClass = MakeGuid("F5A1E507-C62A-43BD-9A31-1E4278EDF2DF");

// Stops short of cbSize because a plain PCM block may be only 16 bytes long and end there.
constexpr std::size_t kPcmFields = offsetof(WAVEFORMATEX, cbSize);  // the block's PCM fields

bool IsPcm16(const AM_MEDIA_TYPE& type) noexcept {
  WAVEFORMATEX format{};
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.cbFormat < kPcmFields || !type.pbFormat)
    return false;
  std::memcpy(&format, type.pbFormat, kPcmFields);
  return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16;
}

// Each little-endian 16-bit sample halved (rounding down); an odd last byte is copied.
void Halve(const BYTE* in, BYTE* out, LONG n) noexcept {
  for (LONG i = 0; i + 1 < n; i += 2) {
    // The cast restores the sign: bytes 00 80 combine to 32768, become -32768, halve to -16384 and
    // go out as 00 C0.
    const auto sample = static_cast<std::int16_t>(in[i] | in[i + 1] << 8);
    const auto half = static_cast<std::uint16_t>(sample >> 1);
    out[i] = static_cast<BYTE>(half);
    out[i + 1] = static_cast<BYTE>(half >> 8);
  }
  if (n % 2) out[n - 1] = in[n - 1];
}

class HalfGainFilter final : public XformFilter {
 public:
  explicit HalfGainFilter(IUnknown* outer) noexcept
      : XformFilter("half gain", outer, kHalfGainClass) {}

  PinCore* PinAt(LONG index) noexcept override { return PinsAt(this, index, u"In", u"Out"); }
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }

  HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept override {
    return IsPcm16(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The samples change, their format does not: out is 16-bit PCM of in's rate and channels
  // (asked at the output's connection, and for a type change the input brings mid-stream).
  HRESULT AcceptTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) noexcept override {
    // The order matters: both IsPcm16 calls establish that the blocks hold kPcmFields bytes before
    // memcmp reads them.
    return IsPcm16(*in) && IsPcm16(*out) && !std::memcmp(in->pbFormat, out->pbFormat, kPcmFields)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const AM_MEDIA_TYPE& input = InputPin()->ConnectionType();
    // The input's own type is the single proposal; a copied block of another length is taken as
    // failed allocation.
    return type->Assign(input).cbFormat == input.cbFormat ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SizeOutputBuffers(IMemAllocator* allocator,
                            ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(filterLock) {
    return SizeFromInputAllocator(allocator, request, 1);
  }
  // Each sample is halved independently of the last, so a stream has nothing to prepare or
  // release.
  HRESULT OnStreamStart() noexcept override REQUIRES(filterLock, receiveLock) { return S_OK; }
  HRESULT OnStreamStop() noexcept override REQUIRES(filterLock, receiveLock) { return S_OK; }

  HRESULT HandleEndOfStream() noexcept override REQUIRES(receiveLock) {
    endOfStreamSent = TRUE;  // the frame's default passes end of stream on without it
    return XformFilter::HandleEndOfStream();
  }
  HRESULT HandleSample(IMediaSample* sample) noexcept override REQUIRES(receiveLock) {
    const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
    // Tested before the end-of-stream flag, so control samples still pass, unhalved, after the
    // end.
    if (props.dwStreamId != AM_STREAM_MEDIA) return OutputPin()->Send(sample);
    if (endOfStreamSent) return S_FALSE;
    // Halve trusts its length, so lActual must lie within the buffer here; 0 is allowed.
    if (!props.pbBuffer || props.lActual < 0 || props.lActual > props.cbBuffer) return S_FALSE;
    OutputBuffer out;
    const HRESULT hr = OutputPin()->AcquireOutput(&out, props.lActual);
    if (hr == VFW_E_BUFFER_OVERFLOW) return hr;  // larger than any output buffer
    if (FAILED(hr)) return S_OK;                 // no buffer while stopping: dropped
    Halve(props.pbBuffer, out.data, props.lActual);
    return OutputPin()->Deliver(&out, props.lActual, CarriedFrom(props));
  }
};

}  // namespace

IUnknown* CreateHalfGainFilter(IUnknown* outer, HRESULT*) noexcept {
  auto* filter = new (std::nothrow) HalfGainFilter(outer);
  return filter ? filter->NonDelegatingUnknown() : nullptr;
}
