// Test-only filters and pins built on the framework's bases, with answers a test sets and a
// record of the calls the framework makes on them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/filter_core.h"
#include "framework/input_pin_core.h"
#include "framework/output_pin_core.h"
#include "framework/pin_core.h"
#include "platform/com_ptr.h"
#include "tests/support/fake_pin.h"

// Shared by the test pins: settable answers of the operations a derived pin supplies.
struct PinAnswers {
  HRESULT activate = S_OK;
  HRESULT deactivate = S_OK;
  HRESULT onRun = S_OK;
  HRESULT releasePeer = S_OK;
  HRESULT finishConnect = S_OK;
  std::function<HRESULT(const AM_MEDIA_TYPE&)> checkType = [](const AM_MEDIA_TYPE&) {
    return S_OK;
  };
  std::vector<TypeSpec> preferred;
  std::vector<LONG> preferredAsked;  // every position PreferredType was asked for
  std::vector<std::string> calls;
  REFERENCE_TIME runStart = 0;
};

// A PinCore with every supplied operation answered from PinAnswers.
class TestPin final : public PinCore {
 public:
  TestPin(FilterCore* filter, CritSection* lock, const WCHAR* name, PIN_DIRECTION direction)
      : PinCore("test pin", filter, lock, nullptr, name, direction) {}

  PinAnswers answers;
  const AM_MEDIA_TYPE& Type() const { return ConnectionType(); }
  IPin* Peer() const { return peer.get(); }
  // Marks the pin connected (or not) without the connection protocol.
  void Plug(IPin* other) { peer.assign(other); }
  REFERENCE_TIME SegmentStart() const { return segmentStart; }
  REFERENCE_TIME SegmentStop() const { return segmentStop; }
  double SegmentRate() const { return segmentRate; }

  LONG version = 1;  // what TypeVersion reports
  LONG TypeVersion() noexcept override { return version; }
  HRESULT Activate() noexcept override { return Record("Activate", answers.activate); }
  HRESULT Deactivate() noexcept override { return Record("Deactivate", answers.deactivate); }
  HRESULT OnRun(REFERENCE_TIME start) noexcept override {
    answers.runStart = start;
    return Record("OnRun", answers.onRun);
  }
  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override {
    return Record("CheckType", answers.checkType(*type));
  }
  HRESULT CheckPeer(IPin* other) noexcept override {
    answers.calls.push_back("CheckPeer");
    return PinCore::CheckPeer(other);
  }
  HRESULT ReleasePeer() noexcept override { return Record("ReleasePeer", answers.releasePeer); }
  HRESULT FinishConnect(IPin*) noexcept override {
    return Record("FinishConnect", answers.finishConnect);
  }
  HRESULT PreferredType(LONG position, MediaTypeValue* type) noexcept override;

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) noexcept override { return E_NOTIMPL; }

 private:
  HRESULT Record(const char* call, HRESULT result) {
    answers.calls.push_back(call);
    return result;
  }
};

// An InputPinCore with the derived pin's methods answered from PinAnswers. Its BeginFlush and
// EndFlush are the base steps, its EndOfStream consults CanStream.
class TestInputPin final : public InputPinCore {
 public:
  TestInputPin(FilterCore* filter, CritSection* lock)
      : InputPinCore("test input pin", filter, lock, nullptr, u"in") {}

  PinAnswers answers;
  int endOfStreams = 0;
  std::vector<IMediaSample*> offered;           // every sample handed to Receive (not counted)
  std::vector<AM_SAMPLE2_PROPERTIES> received;  // sampleProps for every sample let through
  std::function<void()> afterLetThrough;        // runs, when set, after each of those

  IMemAllocator* Allocator() const {
    ScopedLock hold(lock);
    return allocator.get();
  }
  void Plug(IPin* other) { peer.assign(other); }
  bool RuntimeError() const { return HasRuntimeError(); }
  void SetRuntimeError() { RaiseRuntimeError(RuntimeErrorEpoch()); }
  void SetFlushing() { flushing = true; }

  HRESULT CheckType(const AM_MEDIA_TYPE* type) noexcept override {
    answers.calls.push_back("CheckType");
    return answers.checkType(*type);
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override {
    ++endOfStreams;
    return CanStream();
  }
  HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override { return BeginFlushStep(); }
  HRESULT STDMETHODCALLTYPE EndFlush() noexcept override { return EndFlushStep(); }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override {
    offered.push_back(sample);
    HRESULT hr = InputPinCore::Receive(sample);
    if (hr == S_OK) {
      received.push_back(SampleProps());
      if (afterLetThrough) afterLetThrough();
    }
    return hr;
  }
};

// An OutputPinCore whose SizeBuffers a test decides, and which records the allocators it made.
class TestOutputPin final : public OutputPinCore {
 public:
  TestOutputPin(FilterCore* filter, CritSection* lock)
      : OutputPinCore("test output pin", filter, lock, nullptr, u"out") {}

  std::function<HRESULT(IMemAllocator*, ALLOCATOR_PROPERTIES*)> sizeBuffers =
      [](IMemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; };
  std::vector<ALLOCATOR_PROPERTIES> sizeRequests;  // what each SizeBuffers call was given
  int ownAllocatorsMade = 0;

  IMemAllocator* Allocator() const { return allocator.get(); }
  IMemInputPin* DownstreamInput() const { return downstreamInput.get(); }
  REFERENCE_TIME SegmentStop() const { return segmentStop; }
  double SegmentRate() const { return segmentRate; }
  void SetRuntimeError() { RaiseRuntimeError(RuntimeErrorEpoch()); }
  bool RuntimeError() const { return HasRuntimeError(); }

  HRESULT CheckType(const AM_MEDIA_TYPE*) noexcept override { return S_OK; }
  HRESULT SizeBuffers(IMemAllocator* candidate, ALLOCATOR_PROPERTIES* request) noexcept override {
    sizeRequests.push_back(*request);
    return sizeBuffers(candidate, request);
  }
  HRESULT CreateOwnAllocator(IMemAllocator** out) noexcept override {
    ++ownAllocatorsMade;
    return OutputPinCore::CreateOwnAllocator(out);
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) noexcept override { return E_NOTIMPL; }
};

// A filter on FilterCore that owns the pins a test gives it. Its Pause is the pause step, its
// Stop only sets the state. Made with a reference count of 0, like every filter.
class TestFilter final : public FilterCore {
 public:
  TestFilter();
  ~TestFilter() override;

  // Takes ownership; the pin must have been made with this filter and its lock.
  template <class Pin>
  Pin* AddPin(std::unique_ptr<Pin> pin) {
    Pin* raw = pin.get();
    pins.push_back(std::move(pin));
    return raw;
  }
  TestPin* AddTestPin(const WCHAR* name, PIN_DIRECTION direction) {
    return AddPin(std::make_unique<TestPin>(this, &filterLock, name, direction));
  }

  CritSection filterLock;
  std::optional<LONG> missingIndex;  // PinAt gives null there
  std::vector<std::string> calls;    // "Pause" for each derived Pause
  HRESULT pauseFailure = S_OK;       // a failure the derived Pause returns before the step

  LONG version = 1;  // what PinVersion reports
  LONG PinVersion() noexcept override { return version; }
  LONG PinCount() noexcept override { return static_cast<LONG>(pins.size()); }
  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* setup = nullptr;  // what FilterSetup gives (not owned)
  const FilterSetupData* FilterSetup() noexcept override { return setup; }
  HRESULT STDMETHODCALLTYPE Stop() noexcept override;
  HRESULT STDMETHODCALLTYPE Pause() noexcept override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) noexcept override { return E_NOTIMPL; }

  void SetState(FILTER_STATE newState) { state = newState; }

 private:
  std::vector<std::unique_ptr<PinCore>> pins;  // destroyed before the lock
};

// A reference to a new TestFilter, held through its IBaseFilter; the test's only reference.
struct FilterHolder {
  FilterHolder() : filter(new TestFilter), reference(filter->BaseFilter()) {}
  TestFilter* filter;
  ComPtr<IBaseFilter> reference;
  TestFilter* operator->() const { return filter; }
};
