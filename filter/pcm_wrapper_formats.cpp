// The formats the wrapper accepts and offers, and the sizing of its output buffers.
#include <cstddef>
#include <cstring>

#include "filter/pcm_wrapper_filter.h"

namespace {

// wFormatTag and wBitsPerSample: the first 16 bytes of a WAVEFORMATEX.
constexpr ULONG kPcmFieldsSize = offsetof(WAVEFORMATEX, cbSize);
static_assert(kPcmFieldsSize == 16);

// Output buffers hold this many input buffers.
constexpr LONG kOutputBufferFactor = 4;

}  // namespace

PcmConversion PcmConversion::ForDepth(LONG bitsPerSample) noexcept {
  SampleConverter convert = ConverterForDepth(bitsPerSample);
  if (!convert) return {};
  return {bitsPerSample, static_cast<std::size_t>(bitsPerSample / 8), convert};
}

PcmConversion ConversionFor(const AM_MEDIA_TYPE& type) noexcept {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio)) return {};
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx)) return {};
  if (type.cbFormat < kPcmFieldsSize || !type.pbFormat) return {};
  WORD formatTag;
  WORD bits;
  std::memcpy(&formatTag, type.pbFormat + offsetof(WAVEFORMATEX, wFormatTag), sizeof(formatTag));
  std::memcpy(&bits, type.pbFormat + offsetof(WAVEFORMATEX, wBitsPerSample), sizeof(bits));
  if (formatTag != WAVE_FORMAT_PCM) return {};
  return PcmConversion::ForDepth(bits);
}

HRESULT PcmWrapperFilter::AcceptInputType(const AM_MEDIA_TYPE* type) noexcept {
  // Only a question: the depth in force follows the connection's type and the type changes
  // that samples carry, so asking about another depth cannot corrupt a running stream.
  return ConversionFor(*type) ? S_OK : E_INVALIDARG;
}

HRESULT PcmWrapperFilter::OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept {
  if (direction != PINDIR_INPUT) return S_OK;
  if (PcmConversion taken = ConversionFor(*type)) {
    // Under the filter lock (a connection); the receive lock comes after it.
    ScopedLock hold(&receiveLock);
    conversion = taken;
  }
  return S_OK;
}

HRESULT PcmWrapperFilter::AcceptTransform(const AM_MEDIA_TYPE*,
                                          const AM_MEDIA_TYPE* output) noexcept {
  // One value filled at every position without a reset in between.
  MediaTypeValue proposal;
  for (LONG position = 0; ProposeOutputType(position, &proposal) == S_OK; ++position) {
    if (proposal.Equals(*output)) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PcmWrapperFilter::ProposeOutputType(LONG position, MediaTypeValue* type) noexcept {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->PutMajorType(MEDIATYPE_Stream);
  type->PutSubtype(GUID_NULL);
  return S_OK;
}

HRESULT PcmWrapperFilter::SizeOutputBuffers(IMemAllocator* outputAllocator,
                                            ALLOCATOR_PROPERTIES* request) noexcept {
  return SizeFromInputAllocator(outputAllocator, request, kOutputBufferFactor);
}
