// InputPinCore: the base of input pins.
//
// It adds IMemInputPin to PinCore: it holds the allocator of the connection (the one the
// upstream pin announced, or a default one made on request), checks every arriving sample
// before the filter sees it (flushing, stopped filter, run-time error, a media type change
// carried by the sample), records the sample's properties in sampleProps, tells the upstream
// pin whether delivery may block, keeps the flushing state and passes quality messages
// upstream.
//
// What a derived pin supplies, besides PinCore's: IPin::BeginFlush and IPin::EndFlush (which
// call BeginFlushStep and EndFlushStep), IPin::EndOfStream, IPin::QueryId, and a Receive that
// serialises the streaming calls (the transform frame's takes its receive lock), calls this
// Receive first and hands the sample on only when it returns S_OK. The upstream output pin,
// not this pin, commits the allocator.
//
// Locks: GetAllocator, NotifyAllocator, Deactivate and the flush steps take the filter lock
// (Deactivate's caller, the filter's Stop, holds it already). Receive, ReceiveMultiple,
// ReceiveCanBlock, CanStream, Notify and PassQualityUpstream take none. Deactivate may run
// while a Receive is still running, so it touches neither sampleProps nor the type the last
// sample carried.
//
// A type change that a sample carries is checked with CheckType; the pin keeps its own copy of
// that type for the filter (sampleProps.pMediaType), whichever interface reported it. A sample
// whose type change cannot be read or copied is refused with that failure, never passed on as
// a sample without one.
#pragma once

#include <atomic>

#include "framework/pin_core.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"

class InputPinCore : public PinCore, public InterfacePart<InputPinCore, IMemInputPin> {
 public:
  InputPinCore(const char* objectName, FilterCore* filter, CritSection* lock, HRESULT* result,
               const WCHAR* name) noexcept;
  ~InputPinCore() override;

  // IID_IMemInputPin gives the IMemInputPin part.
  HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept override;
  // Clears a run-time error; VFW_E_NO_ALLOCATOR without an allocator, otherwise clears
  // flushing and decommits the allocator.
  HRESULT Deactivate() noexcept override;
  // For the filter's Stop, which calls Deactivate before it waits for the streaming calls: a
  // sample checked in between can set the error again, so Stop clears it once more where no
  // sample of the ending stream can still be in its checks (the transform frame's receive lock).
  using PinCore::ClearRuntimeError;
  // Decommits and releases the allocator; on a failed decommit it stays held.
  HRESULT ReleasePeer() noexcept override REQUIRES(lock);
  // May a sample or end of stream be processed now: S_OK, or the refusal to return as it is.
  // Asked for every sample; a derived pin's checks add to these.
  virtual HRESULT CanStream() noexcept {
    if (flushing) return S_FALSE;
    if (FilterStopped()) return VFW_E_WRONG_STATE;
    if (HasRuntimeError()) return VFW_E_RUNTIME_ERROR;
    return S_OK;
  }

  IMemInputPin* MemInputPin() noexcept { return this; }
  // Sends a quality message to the sink set with SetSink, or else to the upstream pin.
  HRESULT PassQualityUpstream(const Quality& message) noexcept;
  // The properties of the sample being received; valid on the streaming thread during the
  // derived Receive. pMediaType, when the sample changes type, is the pin's own copy of that
  // type (null otherwise); it stays valid until the next sample's properties replace it.
  const AM_SAMPLE2_PROPERTIES& SampleProps() const noexcept { return sampleProps; }
  bool IsFlushing() const noexcept { return flushing; }

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) noexcept override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* chosen, BOOL readOnly) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) noexcept override;
  // CheckAndRecord, for a pin that takes no lock of its own around it.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                            LONG* processed) noexcept override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() noexcept override;
  // IQualityControl: a message sent to an input pin is dropped.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality message) noexcept override;

 protected:
  // What this pin's Receive does, for a derived pin's Receive to run inline within its own
  // serialisation (the transform frame's receive lock): the null check, the stream checks
  // (CanStream), then RecordChecked. S_OK when the sample may go on to the filter; otherwise
  // the answer to return.
  HRESULT CheckAndRecord(IMediaSample* sample) noexcept;
  // CheckAndRecord's steps after the stream checks, for a derived pin that calls its own
  // CanStream in their place (under a lock of its own that CanStream requires): the sample's
  // properties into sampleProps, then the check of a type change it carries. `stream` is the
  // run-time error's epoch (RuntimeErrorEpoch), read before the stream checks.
  HRESULT RecordChecked(IMediaSample* sample, ULONG stream) noexcept;

  // The base steps of the derived pin's BeginFlush and EndFlush (the latter also clears a
  // run-time error); both take the filter lock.
  HRESULT BeginFlushStep() noexcept;
  HRESULT EndFlushStep() noexcept;

  ComPtr<IMemAllocator> allocator GUARDED_BY(lock);
  BYTE readOnly GUARDED_BY(lock) = 0;  // the flag of the last NotifyAllocator
  std::atomic<bool> flushing{false};   // atomic: written under the filter lock, read without it

 private:
  // The parts of CheckAndRecord off the path of a sample that answers IMediaSample2 and
  // changes no type, out of line. `stream` is the epoch read before the checks.
  // A sample without IMediaSample2: sampleProps filled through IMediaSample, then as below.
  [[gnu::cold, gnu::noinline]] HRESULT RecordWithoutMediaSample2(IMediaSample* sample,
                                                                  ULONG stream) noexcept;
  // The rest of CheckAndRecord once sampleProps says AM_SAMPLE_TYPECHANGED: the pin's own copy
  // of `reported` (the type the sample reported, which the pin does not keep; null if none)
  // unless sampleProps.pMediaType holds one already, then CheckType, and the run-time error
  // for a refused type.
  [[gnu::cold, gnu::noinline]] HRESULT AcceptTypeChange(const AM_MEDIA_TYPE* reported,
                                                        ULONG stream) noexcept;
  // Gives back the copy of the last sample's type, if there is one.
  [[gnu::cold, gnu::noinline]] void DisposeReceivedType() noexcept;

  // Streaming thread only (Receive, which the derived pin serialises). pMediaType is null or
  // a record in task memory that the pin owns.
  AM_SAMPLE2_PROPERTIES sampleProps{};
};

[[gnu::always_inline]] inline HRESULT InputPinCore::CheckAndRecord(IMediaSample* sample) noexcept {
  if (!sample) return E_POINTER;
  // Read before the checks: a Stop or an end of flush after this point ends the stream that
  // this sample belongs to.
  const ULONG stream = RuntimeErrorEpoch();
  HRESULT hr = CanStream();
  if (hr != S_OK) return hr;
  return RecordChecked(sample, stream);
}

[[gnu::always_inline]] inline HRESULT InputPinCore::RecordChecked(IMediaSample* sample,
                                                                  ULONG stream) noexcept {
  // The previous sample's type record is replaced now; a stream of type changes leaks none.
  // Only a sample that changed the type left one.
  if (sampleProps.pMediaType) [[unlikely]] DisposeReceivedType();
  ComPtr<IMediaSample2> sample2;
  if (FAILED(QueryInto(sample, IID_IMediaSample2, sample2))) [[unlikely]] {
    return RecordWithoutMediaSample2(sample, stream);
  }
  HRESULT hr =
      sample2->GetProperties(sizeof(sampleProps), reinterpret_cast<BYTE*>(&sampleProps));
  sample2.reset();
  // The type it reports is the sample's own record, valid only while the sample is held and
  // unchanged: the pin keeps a copy instead, if it keeps one at all.
  const AM_MEDIA_TYPE* reported = sampleProps.pMediaType;
  sampleProps.pMediaType = nullptr;
  if (FAILED(hr)) return hr;
  if (!(sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) [[likely]] return S_OK;
  return AcceptTypeChange(reported, stream);
}
