#include "host/file_writer_filter.h"

#include "framework/wide_string.h"
#include "platform/guids.h"

FileWriterInputPin::FileWriterInputPin(FileWriterFilter* writer, CritSection* lock) noexcept
    : InputPinCore("file writer input", writer, lock, nullptr, u"Input"), writer(writer) {}

HRESULT FileWriterInputPin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  return type && type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FileWriterInputPin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"Input", id);
}

HRESULT FileWriterInputPin::EndOfStream() noexcept {
  ScopedLock hold(&writer->receiveLock);
  const HRESULT hr = CanStream();
  if (hr != S_OK) return hr;
  return writer->Finish_Locked();
}

HRESULT FileWriterInputPin::BeginFlush() noexcept {
  ScopedLock hold(lock);
  return BeginFlushStep();
}

HRESULT FileWriterInputPin::EndFlush() noexcept {
  ScopedLock hold(lock);
  {
    // Waits for a sample still being written: its bytes belong to the stream being discarded.
    ScopedLock streaming(&writer->receiveLock);
    writer->StartOver_Locked();
  }
  return EndFlushStep();
}

HRESULT FileWriterInputPin::Receive(IMediaSample* sample) noexcept {
  ScopedLock hold(&writer->receiveLock);
  const HRESULT hr = InputPinCore::Receive(sample);
  if (hr != S_OK) return hr;
  return writer->Deliver_Locked(sample);
}

FileWriterFilter::FileWriterFilter() noexcept
    : FilterCore("file writer", nullptr, &filterLock, CLSID_VelmoraFileWriter),
      pin(this, &filterLock) {}

FileWriterFilter::~FileWriterFilter() = default;

HRESULT FileWriterFilter::SetOutput(const OutputSettings& settings) noexcept {
  if (!settings.path) return E_POINTER;
  ScopedLock hold(&filterLock);
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  ScopedLock streaming(&receiveLock);
  return output.Configure(settings);
}

HRESULT FileWriterFilter::SetOutput(const char* path, OutputContainer container,
                                    const WAVEFORMATEX* format) noexcept {
  OutputSettings settings;
  settings.path = path;
  settings.container = container;
  settings.format = format;
  return SetOutput(settings);
}

PinCore* FileWriterFilter::PinAt(LONG index) noexcept { return index == 0 ? &pin : nullptr; }

HRESULT FileWriterFilter::Pause() noexcept {
  ScopedLock hold(&filterLock);
  if (State() == State_Stopped) {
    ScopedLock streaming(&receiveLock);
    if (!output.IsConfigured()) return E_UNEXPECTED;
    endOfStream = false;
    const HRESULT hr = Create_Locked();
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = FilterCore::Pause();
  if (FAILED(hr) && State() == State_Stopped) {
    ScopedLock streaming(&receiveLock);
    output.Abandon();
    result = hr;
  }
  return hr;
}

HRESULT FileWriterFilter::Stop() noexcept {
  ScopedLock hold(&filterLock);
  if (State() == State_Stopped) return S_OK;
  // The upstream filter can take no more buffers, and one blocked in GetBuffer gives up; the
  // result cannot change the outcome (an unconnected pin has no allocator).
  pin.Deactivate();
  // A write waiting for room in a pipe gives up; Halt is the one call allowed without the
  // receive lock, which that write's thread holds.
  HaltOutput();
  // The barrier: a sample being written is finished before the output goes.
  ScopedLock streaming(&receiveLock);
  state = State_Stopped;
  // A completed output is no longer the temporary file; only an unfinished one is removed.
  output.Abandon();
  if (result == S_FALSE) result = E_ABORT;
  return S_OK;
}

HRESULT FileWriterFilter::FindPin(LPCWSTR id, IPin** pinOut) noexcept {
  if (!pinOut) return E_POINTER;
  *pinOut = nullptr;
  if (!id) return E_POINTER;
  if (CompareWideStrings(id, u"Input") != 0) return VFW_E_NOT_FOUND;
  return HandOutInterface(pin.PinInterface(), reinterpret_cast<void**>(pinOut));
}

HRESULT FileWriterFilter::Deliver_Locked(IMediaSample* sample) noexcept {
  if (FAILED(result)) return result;
  if (endOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
  const AM_SAMPLE2_PROPERTIES& props = pin.SampleProps();
  // Samples of other streams carry no bytes of the file.
  if (props.dwStreamId != AM_STREAM_MEDIA) return S_OK;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (SUCCEEDED(hr) && !data) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = output.Write(data, static_cast<std::size_t>(length));
  if (FAILED(hr)) return Fail_Locked(hr);
  return S_OK;
}

HRESULT FileWriterFilter::Finish_Locked() noexcept {
  // A failure was reported when it happened; the end of its stream changes nothing.
  if (FAILED(result)) return result;
  if (endOfStream) return S_OK;
  endOfStream = true;
  const HRESULT hr = output.Commit();
  if (FAILED(hr)) return Fail_Locked(hr);
  result = S_OK;
  PostGraphEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

void FileWriterFilter::StartOver_Locked() noexcept {
  if (State() == State_Stopped || FAILED(result)) return;
  output.Abandon();
  endOfStream = false;
  const HRESULT hr = Create_Locked();
  if (FAILED(hr)) Fail_Locked(hr);
}

HRESULT FileWriterFilter::Create_Locked() noexcept {
  const HRESULT hr = output.Create();
  straight = output.WritesStraightThrough();
  result = FAILED(hr) ? hr : S_FALSE;
  return hr;
}

void FileWriterFilter::HaltOutput() noexcept {
  // Halt touches only the output's atomic halt flag (see OutputFile).
  output.Halt();
}

HRESULT FileWriterFilter::Fail_Locked(HRESULT hr) noexcept {
  result = hr;
  output.Abandon();
  PostGraphEvent(EC_ERRORABORT, hr, 0);
  return hr;
}
