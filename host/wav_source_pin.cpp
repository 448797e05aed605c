/*
 * Streams a loaded WAV file's PCM from one output pin on a thread of its own and answers the
 * seeking calls on it. A connection agrees on the file's exact format and on buffer sizes;
 * activation then starts the thread, which seeks, fills, stamps and sends buffers until the stop
 * position, the end of the data, a halt or an error. Positions are kept in frames and turned into
 * media time only at the interface. The control side and the thread share the atomic stop
 * position, the current frame and the halt flag. The halt flag must be set before the allocator is
 * decommitted, and the thread joined before another starts.
 */
#include "host/wav_source_pin.h"

#include <algorithm>
#include <system_error>

#include "framework/wide_string.h"
#include "host/media_time.h"
#include "platform/result_codes.h"
#include "platform/seeking_interfaces.h"
#include "host/wav_source_filter.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"

namespace {

// In bytes. It caps only the default buffer length; a size set through SetBufferBytes is not held
// to it.
constexpr LONG kLargestBuffer = 64 * 1024;
constexpr LONG kFewestBuffers = 4;

// Backward playback is left out, in line with SetRate, which accepts 1.0 alone. CheckCapabilities
// masks requests with this set.
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// Null stands for the time format in use, which is always media time.
bool IsMediaTime(const GUID* format) noexcept {
  return !format || *format == TIME_FORMAT_MEDIA_TIME;
}

}  // namespace

WavSourcePin::WavSourcePin(WavSourceFilter* source, CritSection* lock) noexcept
    : OutputPinCore("WAV source output", source, lock, nullptr, u"Output"), source(source) {}

WavSourcePin::~WavSourcePin() {
  // The filter stops before it goes (a connected pin keeps it alive), but a thread left
  // running would outlive the object it reads.
  if (worker.joinable()) {
    // Set before the decommit, so that a thread woken in GetBuffer takes the failure for a halt
    // and posts no error event.
    haltRequested = true;
    if (allocator) allocator->Decommit();
    // Destroying a std::thread that is still joinable would terminate the process.
    worker.join();
  }
}

HRESULT WavSourcePin::InnerQueryInterface(REFIID iid, void** out) noexcept {
  if (IUnknown* part = FindOffered({{&IID_IMediaSeeking, static_cast<IMediaSeeking*>(this)}}, iid))
    return HandOutInterface(part, out);
  return OutputPinCore::InnerQueryInterface(iid, out);
}

LONGLONG WavSourcePin::TotalFrames() const noexcept { return source->Frames(); }

// 0 without a loaded file; TimeOf and FrameAt test for that before they convert.
DWORD WavSourcePin::Rate() const noexcept {
  const WAVEFORMATEX* format = source->Format();
  return format ? format->nSamplesPerSec : 0;
}

REFERENCE_TIME WavSourcePin::TimeOf(LONGLONG frame) const noexcept {
  const DWORD rate = Rate();
  return rate ? FramesToTime(frame, rate) : 0;
}

LONGLONG WavSourcePin::FrameAt(REFERENCE_TIME time) const noexcept {
  const DWORD rate = Rate();
  if (!rate) return TotalFrames();
  return FrameAtPosition(time, TotalFrames(), rate);
}

// Without a set size, a tenth of a second or 64 KiB, whichever is less, and at least one frame. At
// 44100 Hz with 4-byte frames that is 4410 frames (17640 bytes); at 192000 Hz with 32-byte frames
// the tenth would be 19200 frames, so the cap gives 2048. A set size is rounded down to whole
// frames: 1000 bytes of 6-byte frames give 166.
LONG WavSourcePin::FramesPerBuffer() const noexcept {
  const WAVEFORMATEX* format = source->Format();
  if (!format) return 0;
  if (bufferBytes > 0) return std::max<LONG>(bufferBytes / format->nBlockAlign, 1);
  const LONG tenthOfSecond = static_cast<LONG>(std::max<DWORD>(format->nSamplesPerSec / 10, 1));
  const LONG largest = std::max<LONG>(kLargestBuffer / format->nBlockAlign, 1);
  return std::min(tenthOfSecond, largest);
}

// Load calls this after a failed open too, so no position of the file before survives. The caller
// holds the filter lock.
void WavSourcePin::ResetPositions() noexcept {
  startFrame = 0;
  currentFrame = 0;
  stopFrame = TotalFrames();
}

// Accepts the file's own format and nothing else, since the pin sends samples as stored and
// converts nothing. cbSize is not compared.
HRESULT WavSourcePin::CheckType(const AM_MEDIA_TYPE* type) noexcept {
  const WAVEFORMATEX* mine = source->Format();
  if (!mine || !type) return VFW_E_TYPE_NOT_ACCEPTED;
  // The block's size and pointer are checked here because the fields are read through a cast
  // below.
  if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM ||
      type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX) ||
      !type->pbFormat) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const auto* offered = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  const bool same = offered->wFormatTag == mine->wFormatTag &&
                    offered->nChannels == mine->nChannels &&
                    offered->nSamplesPerSec == mine->nSamplesPerSec &&
                    offered->nAvgBytesPerSec == mine->nAvgBytesPerSec &&
                    offered->nBlockAlign == mine->nBlockAlign &&
                    offered->wBitsPerSample == mine->wBitsPerSample;
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// One type is offered, at position 0. VFW_S_NO_MORE_ITEMS is a success code, so a caller must
// compare for S_OK before it uses the record.
HRESULT WavSourcePin::PreferredType(LONG position, MediaTypeValue* type) noexcept {
  const WAVEFORMATEX* format = source->Format();
  if (!format || position != 0) return VFW_S_NO_MORE_ITEMS;
  // Allocated with CoTaskMemAlloc because the media type owns its format block and frees it with
  // CoTaskMemFree. This comes before the record is cleared, so running out of memory leaves the
  // caller's record as it was.
  auto* block = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!block) return E_OUTOFMEMORY;
  *block = *format;
  ClearMediaTypeRecord(type);
  ResetMediaTypeRecord(type);
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->formattype = FORMAT_WaveFormatEx;
  type->bFixedSizeSamples = TRUE;
  // One frame is the fixed sample size; a buffer carries many of them.
  type->lSampleSize = format->nBlockAlign;
  type->cbFormat = sizeof(WAVEFORMATEX);
  type->pbFormat = reinterpret_cast<BYTE*>(block);
  return S_OK;
}

HRESULT WavSourcePin::SizeBuffers(IMemAllocator* candidate,
                                  ALLOCATOR_PROPERTIES* request) noexcept {
  const WAVEFORMATEX* format = source->Format();
  if (!format) return VFW_E_NOT_CONNECTED;
  // Starts from the downstream request and only raises it, so a larger count, size or alignment
  // asked for there stands.
  ALLOCATOR_PROPERTIES wanted = *request;
  wanted.cBuffers = std::max(request->cBuffers, kFewestBuffers);
  wanted.cbBuffer = std::max(request->cbBuffer, FramesPerBuffer() * format->nBlockAlign);
  wanted.cbAlign = std::max<LONG>(request->cbAlign, 1);
  // The allocator may grant other values than those wanted, so the check below looks at what was
  // granted. Stream copes with smaller buffers by asking each sample for its size.
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = candidate->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  // A buffer that cannot hold one frame could never carry anything.
  if (granted.cBuffers < 1 || granted.cbBuffer < format->nBlockAlign) return VFW_E_SIZENOTSET;
  return S_OK;
}

HRESULT WavSourcePin::Activate() noexcept {
  const HRESULT hr = StartStreaming_Locked();
  active = SUCCEEDED(hr);
  return hr;
}

// Called with the filter lock held. Joining under it cannot deadlock on that lock, because the
// streaming thread takes none of the filter's locks.
HRESULT WavSourcePin::Deactivate() noexcept {
  haltRequested = true;
  // The decommit comes first: a thread blocked in GetBuffer then fails and ends.
  const HRESULT hr = OutputPinCore::Deactivate();
  JoinStreaming_Locked();
  active = false;
  // Stopped, the pin is where the next run starts.
  currentFrame = startFrame;
  return hr;
}

HRESULT WavSourcePin::StartStreaming_Locked() noexcept {
  HRESULT hr = OutputPinCore::Activate();
  if (FAILED(hr)) return hr;
  // Both resets must precede the thread: it would leave at once on an old halt, and StreamEndedAt
  // would still tell of the run before.
  haltRequested = false;
  streamEndedAt = -1;
  currentFrame = startFrame;
  try {
    // The start frame is passed by value, so the thread counts its sample times from a fixed
    // origin.
    worker = std::thread(&WavSourcePin::Stream, this, startFrame);
  } catch (const std::system_error&) {
    // Undoes the activation above when the system gives no thread, so the pin is not left
    // committed with nobody streaming.
    allocator->Decommit();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The halt flag is cleared only after the join; cleared earlier, the old thread could miss it and
// go on. The callers set the flag and decommit first, or the join could wait without end.
void WavSourcePin::JoinStreaming_Locked() noexcept {
  if (worker.joinable()) worker.join();
  haltRequested = false;
}

// Moves a streaming pin to another frame by ending the thread and starting a new one. Called with
// the lock held.
HRESULT WavSourcePin::Restart_Locked(LONGLONG frame) noexcept {
  // The halt comes first: a flushing downstream pin lets go of the buffers it holds, and the
  // streaming thread, woken in GetBuffer by one of them, must not send it on.
  haltRequested = true;
  // A downstream pin blocked in Receive lets go when flushing starts.
  SendBeginFlush();
  allocator->Decommit();
  JoinStreaming_Locked();
  // Flushing ends only after the join, so no sample of the old position can arrive downstream once
  // it accepts data again.
  SendEndFlush();
  startFrame = frame;
  const HRESULT hr = StartStreaming_Locked();
  active = SUCCEEDED(hr);
  return hr;
}

void WavSourcePin::Stream(LONGLONG first) noexcept {
  WavFile& file = source->File();
  const DWORD rate = file.Format().nSamplesPerSec;
  const WORD frameBytes = file.Format().nBlockAlign;
  const LONG perBuffer = FramesPerBuffer();

  // The segment gives the range in the file's time, while the sample times below count from 0 at
  // its start.
  SendNewSegment(FramesToTime(first, rate), FramesToTime(stopFrame, rate), 1.0);
  // A stream skips to the start by reading; its wait ends with a halt.
  HRESULT hr = file.Seek(first, &haltRequested);
  // A failed seek, such as one backwards in a stream, shows up here as a graph event: the
  // SetPositions call that started this thread reports only whether it started.
  if (FAILED(hr)) {
    if (!haltRequested) source->PostGraphEvent(EC_ERRORABORT, hr, 0);
    return;
  }
  LONGLONG frame = first;
  BOOL discontinuity = TRUE;
  // Evaluated anew on each use, because SetPositions can move the stop position while the thread
  // runs without restarting it.
  const auto end = [&] { return std::min(stopFrame.load(), file.Frames()); };
  while (!haltRequested) {
    // Also covers a stop at or before the start: the run then sends its segment and an end of
    // stream, and no samples.
    if (frame >= end()) {
      SendEndOfStream();
      return;
    }
    ComPtr<IMediaSample> sample;
    hr = AcquireBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // A decommit for Stop or a seek is no error.
      if (!haltRequested) source->PostGraphEvent(EC_ERRORABORT, hr, 0);
      return;
    }
    // A seek or a Stop may have begun while the thread waited for the buffer.
    if (haltRequested) return;
    // The stop position may have moved meanwhile too.
    const LONGLONG last = end();
    if (frame >= last) {
      sample.reset();
      SendEndOfStream();
      return;
    }
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (FAILED(hr) || !data) {
      source->PostGraphEvent(EC_ERRORABORT, FAILED(hr) ? hr : E_POINTER, 0);
      return;
    }
    const LONG capacity = sample->GetSize() / frameBytes;
    if (capacity < 1) {
      // Sized to hold a frame at connection; a buffer that cannot would stall the stream.
      source->PostGraphEvent(EC_ERRORABORT, VFW_E_SIZENOTSET, 0);
      return;
    }
    // The least of the usual size, the buffer's room and what is left: with 4410, 4410 and 1000
    // frames left, 1000 are read.
    const LONG wanted = static_cast<LONG>(std::min<LONGLONG>({perBuffer, capacity, last - frame}));
    LONG got = 0;
    hr = file.Read(data, wanted, &got, &haltRequested);
    if (hr == E_ABORT && haltRequested) return;
    // A file held these frames when it was opened; fewer now means it cannot be read. A stream
    // ends when its writer is done, also before the size its header announced.
    const bool ended = SUCCEEDED(hr) && got < wanted;
    if (ended && !file.IsStream()) hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (FAILED(hr)) {
      source->PostGraphEvent(EC_ERRORABORT, hr, 0);
      return;
    }
    if (got > 0) {
      sample->SetActualDataLength(got * frameBytes);
      // Times are worked out from the frame count, not summed up, so rounding does not build up
      // and each start equals the stop before it. With a start at frame 44100 and 44100 Hz, 4410
      // frames read at 48510 get times 1000000 to 2000000 and media times 48510 to 52920.
      REFERENCE_TIME start = FramesToTime(frame - first, rate);
      REFERENCE_TIME stop = FramesToTime(frame + got - first, rate);
      sample->SetTime(&start, &stop);
      LONGLONG mediaStart = frame;
      LONGLONG mediaStop = frame + got;
      sample->SetMediaTime(&mediaStart, &mediaStop);
      sample->SetSyncPoint(TRUE);
      sample->SetDiscontinuity(discontinuity);
      discontinuity = FALSE;
      hr = Send(sample.get());
    }
    sample.reset();
    frame += got;
    currentFrame = frame;
    // S_FALSE from downstream also ends the thread, without an error event or an end of stream:
    // the receiver wants no more data.
    if (hr != S_OK) return;
    if (ended) {
      // Stored before the end of stream goes out, so whoever reacts to that finds the value. It
      // counts bytes from this run's start: 1000 frames of 4 bytes give 4000. A stream that
      // announced no size cannot end early and leaves -1.
      if (file.SizeKnown()) streamEndedAt = (frame - first) * frameBytes;
      SendEndOfStream();
      return;
    }
  }
}

// The same identifier that the filter's FindPin compares with. The copy is in task memory, which
// the caller frees.
HRESULT WavSourcePin::QueryId(LPWSTR* id) noexcept {
  return CopyWideStringToTaskMem(u"Output", id);
}

HRESULT WavSourcePin::Notify(IBaseFilter*, Quality) noexcept { return E_NOTIMPL; }

HRESULT WavSourcePin::GetCapabilities(DWORD* capabilities) noexcept {
  if (!capabilities) return E_POINTER;
  *capabilities = kCapabilities;
  return S_OK;
}

// Narrows the caller's set to what the pin can do: S_OK when all of it remains, S_FALSE for a
// part, E_FAIL for none. Asking for nothing gives S_OK.
HRESULT WavSourcePin::CheckCapabilities(DWORD* capabilities) noexcept {
  if (!capabilities) return E_POINTER;
  const DWORD asked = *capabilities;
  *capabilities = asked & kCapabilities;
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

// S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would take every format
// as supported.
HRESULT WavSourcePin::IsFormatSupported(const GUID* format) noexcept {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT WavSourcePin::QueryPreferredFormat(GUID* format) noexcept {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT WavSourcePin::GetTimeFormat(GUID* format) noexcept { return QueryPreferredFormat(format); }

HRESULT WavSourcePin::IsUsingTimeFormat(const GUID* format) noexcept {
  return IsFormatSupported(format);
}

HRESULT WavSourcePin::SetTimeFormat(const GUID* format) noexcept {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// For a stream of unknown size this is the time of kUnknownFrames, about 66 days at 48000 Hz, not
// a real length.
HRESULT WavSourcePin::GetDuration(LONGLONG* duration) noexcept {
  if (!duration) return E_POINTER;
  ScopedLock hold(lock);
  *duration = TimeOf(TotalFrames());
  return S_OK;
}

HRESULT WavSourcePin::GetStopPosition(LONGLONG* stop) noexcept {
  if (!stop) return E_POINTER;
  ScopedLock hold(lock);
  *stop = TimeOf(stopFrame);
  return S_OK;
}

HRESULT WavSourcePin::GetCurrentPosition(LONGLONG* current) noexcept {
  if (!current) return E_POINTER;
  // No lock: the streaming thread moves it, and a caller may ask while holding nothing.
  *current = TimeOf(currentFrame);
  return S_OK;
}

// With media time as the one format, a conversion is a plain copy; a null format passes as the one
// in use.
HRESULT WavSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                        LONGLONG sourceTime, const GUID* sourceFormat) noexcept {
  if (!target) return E_POINTER;
  if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat)) return E_INVALIDARG;
  *target = sourceTime;
  return S_OK;
}

// Works out both new positions first and changes the pin only afterwards, so a call refused with
// an error code from these checks leaves the positions and the stream as they were.
HRESULT WavSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                   DWORD stopFlags) noexcept {
  const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((currentHow != AM_SEEKING_NoPositioning && !current) ||
      (stopHow != AM_SEEKING_NoPositioning && !stop)) {
    return E_POINTER;
  }
  // An increment is measured from the start position, so it has a meaning for the stop alone.
  if (currentHow == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;

  ScopedLock hold(lock);
  LONGLONG newStart = currentFrame;
  if (currentHow != AM_SEEKING_NoPositioning) {
    REFERENCE_TIME time = *current;
    // A relative move counts from the frame the thread has reached in sending, which may be ahead
    // of what is being heard.
    if (currentHow == AM_SEEKING_RelativePositioning &&
        __builtin_add_overflow(TimeOf(currentFrame), *current, &time)) {
      return E_INVALIDARG;
    }
    if (time < 0) return E_INVALIDARG;
    newStart = FrameAt(time);
  }
  LONGLONG newStop = stopFrame;
  if (stopHow != AM_SEEKING_NoPositioning) {
    REFERENCE_TIME time = *stop;
    // An incremental stop counts from the new start: a start at 2 s with an increment of 3 s stops
    // at 5 s. When the start is not being set, the current frame takes its place.
    const REFERENCE_TIME base = stopHow == AM_SEEKING_RelativePositioning ? TimeOf(stopFrame)
                                : stopHow == AM_SEEKING_IncrementalPositioning ? TimeOf(newStart)
                                                                                : 0;
    if (__builtin_add_overflow(base, *stop, &time)) return E_INVALIDARG;
    if (time < 0) return E_INVALIDARG;
    newStop = FrameAt(time);
  }

  // Stored before a restart, because the new thread reads it for its segment. When only the stop
  // moves, a running thread picks it up at its next check.
  stopFrame = newStop;
  HRESULT hr = S_OK;
  if (currentHow != AM_SEEKING_NoPositioning) {
    if (active) {
      hr = Restart_Locked(newStart);
    } else {
      startFrame = newStart;
      currentFrame = newStart;
    }
  }
  // Gives back the time of the frame chosen, which can differ from the time asked for, and does so
  // even when that position was not being set.
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = TimeOf(newStart);
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = TimeOf(newStop);
  return hr;
}

// Either pointer may be null. The two values are fetched one after the other, so while streaming
// they are not a single snapshot.
HRESULT WavSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) noexcept {
  if (current) GetCurrentPosition(current);
  if (stop) GetStopPosition(stop);
  return S_OK;
}

HRESULT WavSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) noexcept {
  if (earliest) *earliest = 0;
  if (latest) GetDuration(latest);
  return S_OK;
}

HRESULT WavSourcePin::SetRate(double rate) noexcept { return rate == 1.0 ? S_OK : E_INVALIDARG; }

HRESULT WavSourcePin::GetRate(double* rate) noexcept {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

HRESULT WavSourcePin::GetPreroll(LONGLONG* preroll) noexcept {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
