/*
 * Converts unsigned 8-bit PCM to signed 16-bit PCM, so each input byte becomes two output bytes.
 * ReadPcm serves all the type negotiation: it vets the input, compares input with output, and
 * supplies the fields that ProposeOutputType rewrites for 16 bits. The doubling recurs in the
 * buffer sizing and in HandleSample, and these must agree with Widen. End of stream sets a flag
 * under the receive lock, after which HandleSample refuses media.
 */
#include "examples/widen_to_16/widen_filter.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"
#include "platform/guids.h"

namespace {

constexpr CLSID kWidenClass = MakeGuid("0C2B7E41-58D3-4F6A-9E0B-3A1D6C7F2E95");
constexpr std::size_t kPcmFields = offsetof(WAVEFORMATEX, cbSize);

// The PCM fields of `type`'s format block, when it is PCM of `bits` bits.
bool ReadPcm(const AM_MEDIA_TYPE& type, WORD bits, WAVEFORMATEX* format) noexcept {
  *format = {};
  // Length and pointer are checked before the copy reads the block. `format` is overwritten even
  // when the answer is false.
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.cbFormat < kPcmFields || !type.pbFormat)
    return false;
  std::memcpy(format, type.pbFormat, kPcmFields);
  return format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == bits &&
         format->nChannels > 0;
}

// Unsigned 8-bit samples (128 is silence) to little-endian signed 16-bit ones.
void Widen(const BYTE* in, BYTE* out, LONG n) noexcept {
  // Flipping the top bit subtracts 128, and the result becomes the high byte: 129 gives 0x01, so
  // 256; 0 gives 0x80, so -32768. `out` must hold 2 * n bytes.
  for (LONG i = 0; i < n; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = static_cast<BYTE>(in[i] ^ 0x80);
  }
}

class WidenFilter final : public XformFilter {
 public:
  explicit WidenFilter(IUnknown* outer) noexcept : XformFilter("widen", outer, kWidenClass) {}

  PinCore* PinAt(LONG index) noexcept override { return PinsAt(this, index, u"In", u"Out"); }
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }

  HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept override {
    WAVEFORMATEX in;
    return ReadPcm(*type, 8, &in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // 16-bit out of 8-bit in, at the same rate and with the same channels.
  HRESULT AcceptTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) noexcept
      override {
    WAVEFORMATEX in, out;
    if (!ReadPcm(*input, 8, &in) || !ReadPcm(*output, 16, &out)) return VFW_E_TYPE_NOT_ACCEPTED;
    return in.nChannels == out.nChannels && in.nSamplesPerSec == out.nSamplesPerSec
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const AM_MEDIA_TYPE& input = InputPin()->ConnectionType();
    if (type->Assign(input).cbFormat != input.cbFormat) return E_OUTOFMEMORY;
    WAVEFORMATEX format;
    if (!ReadPcm(*type, 8, &format)) return E_UNEXPECTED;
    // The fields that depend on sample width must change together: 2 channels at 22,050 Hz give a
    // block of 4 bytes and 88,200 bytes a second.
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(2 * format.nChannels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    // Writes back just the PCM fields, so a 16-byte block is not overrun and anything after them
    // stays as copied from the input.
    std::memcpy(type->pbFormat, &format, kPcmFields);
    type->lSampleSize = format.nBlockAlign;
    return S_OK;
  }
  HRESULT SizeOutputBuffers(IMemAllocator* allocator,
                            ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(filterLock) {
    // The factor matches Widen's two bytes per sample: 4,096-byte input buffers need 8,192-byte
    // outputs.
    return SizeFromInputAllocator(allocator, request, 2);
  }
  HRESULT OnStreamStart() noexcept override REQUIRES(filterLock, receiveLock) { return S_OK; }
  HRESULT OnStreamStop() noexcept override REQUIRES(filterLock, receiveLock) { return S_OK; }

  HRESULT HandleEndOfStream() noexcept override REQUIRES(receiveLock) {
    endOfStreamSent = TRUE;
    return XformFilter::HandleEndOfStream();
  }
  HRESULT HandleSample(IMediaSample* sample) noexcept override REQUIRES(receiveLock) {
    const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
    // Control samples go on unwidened, even after end of stream, because this test precedes the
    // flag's.
    if (props.dwStreamId != AM_STREAM_MEDIA) return OutputPin()->Send(sample);
    if (endOfStreamSent) return S_FALSE;
    if (!props.pbBuffer || props.lActual < 0 || props.lActual > props.cbBuffer) return S_FALSE;
    // A sample of another allocator may be larger than any output buffer, even doubled.
    if (props.lActual > std::numeric_limits<LONG>::max() / 2) return VFW_E_BUFFER_OVERFLOW;
    // Cannot overflow after the check above: the largest length let through, 1,073,741,823,
    // doubles to 2,147,483,646.
    const LONG bytes = 2 * props.lActual;
    OutputBuffer out;
    const HRESULT hr = OutputPin()->AcquireOutput(&out, bytes);
    if (hr == VFW_E_BUFFER_OVERFLOW) return hr;
    // Any other failure drops the sample but answers S_OK, since S_FALSE would tell the upstream
    // pin to stop sending.
    if (FAILED(hr)) return S_OK;
    Widen(props.pbBuffer, out.data, props.lActual);
    SampleStamp stamp = CarriedFrom(props);
    // The input's type change names an 8-bit type; the output stays 16-bit, as connected.
    stamp.flags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
    return OutputPin()->Deliver(&out, bytes, stamp);
  }
};

}  // namespace

IUnknown* CreateWidenFilter(IUnknown* outer, HRESULT*) noexcept {
  auto* filter = new (std::nothrow) WidenFilter(outer);
  return filter ? filter->NonDelegatingUnknown() : nullptr;
}
