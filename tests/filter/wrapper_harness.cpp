#include "tests/filter/wrapper_harness.h"

#include <algorithm>
#include <cstring>

#include "platform/com_runtime.h"
#include "platform/guids.h"

HRESULT WrapperOutputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  PcmWrapperInputPin* input = wrapper->inputPin;
  if (!input->IsConnected()) return E_INVALIDARG;
  return wrapper->AcceptTransform(&input->ConnectionType(), type);
}

HRESULT WrapperOutputPin::PreferredType(LONG position, MediaTypeValue* type) noexcept {
  if (!wrapper->inputPin->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return wrapper->ProposeOutputType(position, type);
}

WrapperTestFilter::WrapperTestFilter()
    : FilterCore("wrapper test filter", nullptr, &filterLock, CLSID_VelmoraPcmWrapper),
      input(std::make_unique<PcmWrapperInputPin>("input", this, &filterLock, &wrapper, nullptr,
                                                 u"Audio In")),
      output(std::make_unique<WrapperOutputPin>(this, &filterLock, &wrapper)) {
  wrapper.inputPin = input.get();
  wrapper.outputPin = output.get();
}

WrapperTestFilter::~WrapperTestFilter() = default;

PinCore* WrapperTestFilter::PinAt(LONG index) noexcept {
  if (index == 0) return input.get();
  if (index == 1) return output.get();
  return nullptr;
}

HRESULT WrapperTestFilter::Pause() noexcept {
  ScopedLock hold(&filterLock);
  if (State() == State_Paused) return S_OK;
  if (input->IsConnected() && output->IsConnected() && State() == State_Stopped) {
    ScopedLock streaming(&wrapper.receiveLock);
    HRESULT hr = wrapper.OnStreamStart();
    if (FAILED(hr)) return hr;
  }
  return FilterCore::Pause();
}

HRESULT WrapperTestFilter::Stop() noexcept {
  ScopedLock hold(&filterLock);
  if (State() == State_Stopped) return S_OK;
  if (input->IsConnected() && output->IsConnected()) {
    input->Deactivate();
    ScopedLock streaming(&wrapper.receiveLock);
    output->Deactivate();
    HRESULT hr = wrapper.OnStreamStop();
    if (FAILED(hr)) return hr;
  }
  state = State_Stopped;
  wrapper.endOfStreamSent = FALSE;
  return S_OK;
}

MediaTypeValue* MakePcmType(MediaTypeValue* type, WORD bits, WORD formatTag, ULONG formatBytes) {
  WAVEFORMATEX format{};
  format.wFormatTag = formatTag;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(2 * bits / 8);
  format.nAvgBytesPerSec = 44100u * format.nBlockAlign;
  ClearMediaTypeRecord(type);
  ResetMediaTypeRecord(type);
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->formattype = FORMAT_WaveFormatEx;
  if (formatBytes != 0) {
    type->cbFormat = formatBytes;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
    std::memcpy(type->pbFormat, &format, std::min<ULONG>(formatBytes, sizeof(format)));
  }
  return type;
}

WrapperTest::WrapperTest()
    : filter(new WrapperTestFilter), reference(filter->BaseFilter()) {
  announced.properties = {4, 8192, 1, 0};
}

WrapperTest::~WrapperTest() {
  filter->Stop();
  filter->output->Disconnect();
  filter->input->Disconnect();
  reference.reset();
  downstream.connectedTo.reset();
  downstream.notifiedAllocator.reset();
  EXPECT_EQ(upstream.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
  EXPECT_EQ(announced.RefCount(), 0);
}

void WrapperTest::ConnectInput(WORD bits) {
  MediaTypeValue type;
  ASSERT_EQ(filter->input->ReceiveConnection(&upstream, MakePcmType(&type, bits)), S_OK);
  ASSERT_EQ(filter->input->NotifyAllocator(&announced, FALSE), S_OK);
}

void WrapperTest::ConnectOutput() {
  ASSERT_EQ(filter->output->Connect(&downstream, nullptr), S_OK);
}

void WrapperTest::ConnectAndPause(WORD bits) {
  ConnectInput(bits);
  ConnectOutput();
  ASSERT_EQ(filter->Pause(), S_OK);
}
