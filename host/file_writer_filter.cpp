#include "host/file_writer_filter.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "framework/default_allocator.h"
#include "framework/object_identity.h"
#include "framework/wide_string.h"
#include "platform/guids.h"

namespace {

// The writer's own input allocator: the stand-in's memory allocator, asked for at least
// kWriterBuffers buffers whatever its user asks for (granting more than asked is within an
// allocator's rights), so that the writer's thread can hold samples while upstream fills the
// next ones. Everything else is the inner allocator's.
class WriterAllocator final : public InnerUnknown,
                              public InterfacePart<WriterAllocator, IMemAllocator> {
 public:
  // Takes a reference of its own on `inner`; made with a count of 0.
  explicit WriterAllocator(IMemAllocator* inner) noexcept
      : InnerUnknown("file writer allocator", nullptr), inner(inner) {}

  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override {
    if (IUnknown* part = FindOffered({{&IID_IMemAllocator, static_cast<IMemAllocator*>(this)}}, iid))
      return HandOutInterface(part, out);
    return InnerUnknown::InnerQueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) noexcept override {
    if (!request || !actual) return E_POINTER;
    ALLOCATOR_PROPERTIES asked = *request;
    asked.cBuffers = std::max(asked.cBuffers, FileWriterFilter::kWriterBuffers);
    return inner->SetProperties(&asked, actual);
  }
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) noexcept override {
    return inner->GetProperties(props);
  }
  HRESULT STDMETHODCALLTYPE Commit() noexcept override { return inner->Commit(); }
  HRESULT STDMETHODCALLTYPE Decommit() noexcept override { return inner->Decommit(); }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, DWORD flags) noexcept override {
    return inner->GetBuffer(sample, start, stop, flags);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) noexcept override {
    return inner->ReleaseBuffer(sample);
  }

 private:
  const ComPtr<IMemAllocator> inner;
};

}  // namespace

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
  const HRESULT hr = BeginFlushStep();
  // Upstream may be waiting for one of the buffers the queue holds; their bytes belong to the
  // stream being discarded.
  writer->Discard();
  return hr;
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

HRESULT FileWriterInputPin::GetAllocator(IMemAllocator** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  ScopedLock hold(lock);
  if (!allocator) {
    ComPtr<IMemAllocator> inner;
    const HRESULT hr = MakeDefaultAllocator(inner.put());
    if (FAILED(hr)) return hr;
    auto* own = new (std::nothrow) WriterAllocator(inner.get());
    if (!own) return E_OUTOFMEMORY;
    // Made with a count of 0: this holder takes the first reference.
    allocator = ComPtr<IMemAllocator>(static_cast<IMemAllocator*>(own));
  }
  return allocator.CopyTo(out);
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

FileWriterFilter::~FileWriterFilter() {
  {
    // Stopped before it goes (a connected pin keeps it alive); a thread left running would
    // outlive what it writes.
    ScopedLock streaming(&receiveLock);
    StopWriter_Locked();
  }
  if (workQueued) CloseHandle(workQueued);
  if (progressMade) CloseHandle(progressMade);
}

HRESULT FileWriterFilter::SetOutput(const OutputSettings& settings) noexcept {
  if (!settings.path) return E_POINTER;
  ScopedLock hold(&filterLock);
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  ScopedLock streaming(&receiveLock);
  ScopedLock out(&outputLock);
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
    {
      ScopedLock out(&outputLock);
      if (!output.IsConfigured()) return E_UNEXPECTED;
    }
    endOfStream = false;
    writtenInReceive = 0;
    const HRESULT hr = Create_Locked();
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = FilterCore::Pause();
  if (FAILED(hr) && State() == State_Stopped) {
    ScopedLock streaming(&receiveLock);
    ScopedLock out(&outputLock);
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
  // The queue goes unwritten; what the writer's thread holds is finished first.
  StopWriter_Locked();
  state = State_Stopped;
  ScopedLock out(&outputLock);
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
  const auto bytes = static_cast<std::size_t>(length);
  if (SUCCEEDED(hr) && !writerThread.joinable() &&
      (writtenInReceive < overlapFrom || !StartWriter_Locked())) {
    ScopedLock out(&outputLock);
    hr = output.Write(data, bytes);
    if (FAILED(hr)) return Fail_Locked(hr);
    writtenInReceive += bytes;
    return S_OK;
  }
  if (FAILED(hr)) {
    ScopedLock out(&outputLock);
    return Fail_Locked(hr);
  }
  return Queue_Locked(sample, data, bytes);
}

HRESULT FileWriterFilter::Finish_Locked() noexcept {
  // A failure was reported when it happened; the end of its stream changes nothing.
  if (FAILED(result)) return result;
  if (endOfStream) return S_OK;
  endOfStream = true;
  Drain_Locked();
  {
    // A flush that began while the end of stream waited gave samples back unwritten: the
    // output lacks them, and the flush's end starts it over.
    ScopedLock hold(&queueLock);
    if (discarded) {
      endOfStream = false;
      return S_OK;
    }
  }
  ScopedLock out(&outputLock);
  // The writer's thread may have failed meanwhile, and told so.
  if (FAILED(result)) return result;
  const HRESULT hr = output.Commit();
  if (FAILED(hr)) return Fail_Locked(hr);
  result = S_OK;
  PostGraphEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

void FileWriterFilter::StartOver_Locked() noexcept {
  // What the queue still holds belongs to the stream before the flush; a sample being written
  // lands in the output that is removed here.
  Discard();
  Drain_Locked();
  if (State() == State_Stopped || FAILED(result)) return;
  {
    ScopedLock out(&outputLock);
    output.Abandon();
  }
  endOfStream = false;
  const HRESULT hr = Create_Locked();
  if (FAILED(hr)) {
    ScopedLock out(&outputLock);
    Fail_Locked(hr);
  }
}

HRESULT FileWriterFilter::Create_Locked() noexcept {
  {
    ScopedLock hold(&queueLock);
    discarded = false;
  }
  ScopedLock out(&outputLock);
  const HRESULT hr = output.Create();
  straight = output.WritesStraightThrough();
  result = FAILED(hr) ? hr : S_FALSE;
  return hr;
}

bool FileWriterFilter::StartWriter_Locked() noexcept {
  if (!workQueued) workQueued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!progressMade) progressMade = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!workQueued || !progressMade) return false;
  {
    ScopedLock hold(&queueLock);
    quitting = false;
  }
  try {
    writerThread = std::thread(&FileWriterFilter::WriterLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FileWriterFilter::StopWriter_Locked() noexcept {
  if (!writerThread.joinable()) return;
  Discard();
  {
    ScopedLock hold(&queueLock);
    quitting = true;
  }
  SetEvent(workQueued);
  writerThread.join();
}

HRESULT FileWriterFilter::Queue_Locked(IMediaSample* sample, const BYTE* data,
                                       std::size_t bytes) noexcept {
  bool room = false;
  AwaitProgress([&]() REQUIRES(queueLock) {
    // A failure of the writer's thread empties the queue and ends the wait.
    if (FAILED(result)) return true;
    room = queueCount < kQueueRoom;
    if (!room) return false;
    sample->AddRef();
    queue[(queueHead + queueCount) % kQueueRoom] = Queued{sample, data, bytes};
    ++queueCount;
    return true;
  });
  if (!room) return result;
  SetEvent(workQueued);
  return S_OK;
}

void FileWriterFilter::Drain_Locked() noexcept {
  if (!writerThread.joinable()) return;
  AwaitProgress([this]() REQUIRES(queueLock) { return queueCount == 0 && !writing; });
}

template <class Done>
void FileWriterFilter::AwaitProgress(Done done) noexcept {
  for (;;) {
    {
      ScopedLock hold(&queueLock);
      if (done()) return;
      ResetEvent(progressMade);
    }
    WaitForSingleObject(progressMade, INFINITE);
  }
}

void FileWriterFilter::Discard() noexcept {
  Queued dropped[kQueueRoom];
  std::size_t count = 0;
  {
    ScopedLock hold(&queueLock);
    for (; queueCount > 0; --queueCount) {
      dropped[count++] = queue[queueHead];
      queue[queueHead] = Queued{};
      queueHead = (queueHead + 1) % kQueueRoom;
    }
    if (count > 0) discarded = true;
  }
  // Given back outside the lock: a sample's last release may wake its allocator's waiters.
  for (std::size_t i = 0; i < count; ++i) dropped[i].sample->Release();
  if (count > 0 && progressMade) SetEvent(progressMade);
}

void FileWriterFilter::WriterLoop() noexcept {
  for (;;) {
    Queued batch[kBatch];
    std::size_t taken = 0;
    for (;;) {
      {
        ScopedLock hold(&queueLock);
        for (; taken < kBatch && queueCount > 0; --queueCount) {
          batch[taken++] = queue[queueHead];
          queue[queueHead] = Queued{};
          queueHead = (queueHead + 1) % kQueueRoom;
        }
        writing = taken > 0;
        if (taken > 0) break;
        if (quitting) return;
      }
      WaitForSingleObject(workQueued, INFINITE);
    }
    // Room in the queue for a Receive that waits.
    SetEvent(progressMade);
    if (writerHook) writerHook(writerHookContext);

    HRESULT failed = S_OK;
    {
      ScopedLock out(&outputLock);
      for (std::size_t i = 0; i < taken; ++i) {
        // After a failure the rest of the run is refused; what was queued goes unwritten.
        if (SUCCEEDED(result)) {
          const HRESULT hr = output.Write(batch[i].data, batch[i].bytes);
          if (FAILED(hr)) failed = Fail_Locked(hr);
        }
        // Each buffer goes back as soon as it is written, for upstream to fill again.
        batch[i].sample->Release();
      }
    }
    if (FAILED(failed)) Discard();
    {
      ScopedLock hold(&queueLock);
      writing = false;
    }
    SetEvent(progressMade);
  }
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
