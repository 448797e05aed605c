// WavSourcePin: the WAV source's output pin ("Output"). It offers the loaded file's audio as
// plain PCM, sizes the connection's buffers, streams the data chunk from a thread of its own
// while the filter is active, and answers IMediaSeeking in media time.
//
// Buffers: whole frames, about 100 ms of audio and at most 64 KiB (never less than one frame),
// at least four of them; larger when the downstream pin asks for more. A program that has no
// use for short buffers (a file conversion: fewer, larger reads and writes) can set the bytes
// each buffer aims at instead (SetBufferBytes), before the pin is connected.
//
// Streaming. Activate (the pause step, under the filter lock) commits the allocator and starts
// the thread; Deactivate (the filter's Stop, under the filter lock) decommits the allocator
// first, so that a thread blocked in GetBuffer returns, and then joins the thread. The thread
// sends NewSegment (start and stop of the range in media time, rate 1.0), then the range in
// samples of whole frames, each a sync point whose stream times count from the segment's start
// (0) and whose media times are frame numbers in the file; the first sample of a segment is a
// discontinuity. At the stop position it sends EndOfStream and ends. When the downstream pin
// answers a sample with anything but S_OK, the thread ends without EndOfStream: downstream is
// flushing, or refuses, or has failed and says so itself. When the file cannot be read or no
// buffer can be had, the thread posts EC_ERRORABORT with the code and ends without EndOfStream,
// so that nothing downstream takes a partial stream for a complete one. A stream input (standard
// input, a FIFO) is read once, front to back: the start is reached by reading, and its end ends
// the segment, also when it comes before the size its header announced (StreamEndedAt tells);
// a Stop or a seek ends a wait for its bytes.
//
// Seeking. A position names the first frame that starts at or after it; positions are reported
// as the start times of their frames and kept within the file. A new current position while
// the filter is active flushes: BeginFlush downstream, the thread stopped as in Deactivate
// (decommit, join), EndFlush downstream, and the thread restarts from the new position with a
// new segment. A new stop position alone takes effect without a flush. Positions set while
// stopped are where the next run starts and stops; the current position moves with the stream
// while active and returns to the start position when the filter stops. Relative positioning
// counts from the current position (current) or the current stop position (stop); incremental
// positioning of the stop counts from the new current position. Rate 1.0 and
// TIME_FORMAT_MEDIA_TIME only.
//
// A downstream pin that blocks in Receive until it is stopped must be stopped first, as a graph
// stops its filters downstream first; Stop and a seek release only a wait for a buffer.
//
// Threads and locks: every IMediaSeeking method that reads or changes positions takes the
// filter lock, except GetCurrentPosition, which reads an atomic. The streaming thread takes no
// lock of this filter, so Stop and a seek may hold the filter lock while they join it. Only the
// streaming thread reads the file while the filter is active; the filter opens files only while
// stopped.
#pragma once

#include <atomic>
#include <thread>

#include "framework/output_pin_core.h"
#include "platform/seeking_interfaces.h"

class WavSourceFilter;

class WavSourcePin final : public OutputPinCore, public InterfacePart<WavSourcePin, IMediaSeeking> {
 public:
  // `source` owns the pin and `lock` is its filter lock; both outlive the pin.
  WavSourcePin(WavSourceFilter* source, CritSection* lock) noexcept;
  ~WavSourcePin() override;

  // IID_IMediaSeeking gives the IMediaSeeking part.
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  // Exactly the loaded file's PCM type (major type, subtype, format type and the WAVEFORMATEX
  // fields); VFW_E_TYPE_NOT_ACCEPTED for anything else or without a file.
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override;
  // Position 0: the file's type; VFW_S_NO_MORE_ITEMS after it and without a file.
  HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT SizeBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) noexcept override;
  // Commits the allocator and starts streaming from the current start position. Under the
  // filter lock (the pause step).
  HRESULT Activate() noexcept override REQUIRES(lock);
  // Decommits the allocator, then joins the streaming thread. Under the filter lock (Stop).
  HRESULT Deactivate() noexcept override REQUIRES(lock);

  // A file was loaded (the filter is stopped and the pin unconnected): the range becomes the
  // whole file.
  void ResetPositions() noexcept REQUIRES(lock);
  // Frames in each buffer, once a file is loaded.
  LONG FramesPerBuffer() const noexcept;
  // The bytes each buffer aims at from the next connection on, as whole frames (at least
  // one); 0 goes back to a tenth of a second. The filter calls it stopped and unconnected.
  void SetBufferBytes(LONG bytes) noexcept { bufferBytes = bytes; }
  // See WavSourceFilter::StreamEndedAt.
  LONGLONG StreamEndedAt() const noexcept { return streamEndedAt.load(); }

  // IPin
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  // IQualityControl: the source cannot adapt its rate; E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality message) noexcept override;

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) noexcept override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) noexcept override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) noexcept override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) noexcept override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) noexcept override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) noexcept override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) noexcept override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source,
                                              const GUID* sourceFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) noexcept override;
  HRESULT STDMETHODCALLTYPE SetRate(double rate) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) noexcept override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) noexcept override;

 private:
  // Commits the allocator and starts the thread at startFrame.
  HRESULT StartStreaming_Locked() noexcept REQUIRES(lock);
  // With the allocator already decommitted: waits for the thread.
  void JoinStreaming_Locked() noexcept REQUIRES(lock);
  // While active: flush downstream, stop, restart at `frame`.
  HRESULT Restart_Locked(LONGLONG frame) noexcept REQUIRES(lock);
  // The streaming thread's body.
  void Stream(LONGLONG first) noexcept;

  LONGLONG TotalFrames() const noexcept;
  DWORD Rate() const noexcept;
  REFERENCE_TIME TimeOf(LONGLONG frame) const noexcept;
  // The frame a non-negative position names, within the file.
  LONGLONG FrameAt(REFERENCE_TIME time) const noexcept;

  WavSourceFilter* const source;  // not counted: the filter owns the pin

  std::thread worker GUARDED_BY(lock);   // the streaming thread while it runs
  bool active GUARDED_BY(lock) = false;  // between a successful Activate and Deactivate
  LONGLONG startFrame GUARDED_BY(lock) = 0;  // where the next stream begins
  // What buffers aim at, 0 for a tenth of a second. Changed only while the filter is stopped and
  // the pin unconnected; read by the streaming thread.
  LONG bufferBytes = 0;

  std::atomic<bool> haltRequested{false};  // set under the filter lock before a decommit
  std::atomic<LONGLONG> stopFrame{0};      // written under the filter lock, read by the thread
  std::atomic<LONGLONG> currentFrame{0};   // the thread's progress; set under the filter lock
                                           // when positions change while it does not run
  std::atomic<LONGLONG> streamEndedAt{-1};  // written by the thread, read by anyone
};
